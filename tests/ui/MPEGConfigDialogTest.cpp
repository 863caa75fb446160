// The MPEG settings dialog driven as a user drives it, on the offscreen
// platform: every page edits the working copy, "OK" hands it over and
// "Cancel" drops it; locked settings cannot be edited; the filter list's
// rules; the sub-dialogs; and a newcomer's first encode with a template.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "MPEGEncoder/video/FrameRateCodes.h"
#include "app/config/MPEGConfigFile.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "ui/UiTestSupport.h"
#include "ui/settings/BitRateControlForm.h"
#include "ui/settings/FrameRateForm.h"
#include "ui/settings/MPEGConfigForm.h"

namespace larkeen::test {
namespace {

using namespace settingsui;

// Fixture shared by every test. SetUp deletes the project and settings files so nothing from an
// earlier run shapes the defaults, then builds a fresh prompts object and a parentless form.
// settings_ is the object the form edits: a saved template grows settings_.MatrixTemplates, and a
// change to settings_ takes effect at the next Begin.
class MPEGConfigDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs first because the form and its widgets are built right after it.
        InitializeUiTests();
        for (const std::string& f : {CurrentProjectFileName(), DefaultProjectFileName(), SettingsFileName()})
            DeleteFile(f);
        prompts_ = std::make_shared<TScriptedPrompts>();
        // The form gets the same prompts object the tests hold. Tests set answers on it
        // (TextAnswer, Ok) and read what it was asked (Errors, Questions).
        form_ = std::make_unique<TMPEGConfigForm>(nullptr, prompts_);
    }

    // Loads the job into the form and shows it without a modal loop, so a test can drive the
    // widgets and then call Finish itself. Calling Begin again on the same form reloads it.
    void Begin(const TMPEGEncodeJob& job) {
        form_->Begin(job, settings_, TemplateFolder());
        form_->show();
    }

    // Chooses the combo entry showing text, as a click in its list would.
    static void Choose(QComboBox* combo, const QString& text) {
        // A missing entry fails the assertion. Because the helper returns void, the fatal
        // assertion ends only the helper, not the calling test body.
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        // setCurrentIndex alone emits no activated signal, since Qt emits that only for user
        // choices. It is emitted here so that handlers tied to a user's pick also run.
        emit combo->activated(index);
    }
    static void TypeInto(QWidget* field, const QString& text) {
        field->setFocus();
        // Selecting all first makes the typed keys replace the old contents instead of appending
        // to them. Widgets that are neither line edits nor spin boxes get the keys appended.
        if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
        // Real key events, so validators and edit handlers run as they would for typing.
        QTest::keyClicks(field, text);
    }
    static QTableWidgetItem* FilterItem(TMPEGConfigForm& form, TFilterRow row) {
        // Uses the row enum's value as the table row. Column 0 holds the checkable item with the
        // row's text and tooltip; column 1 holds a settings button where the row has one.
        return form.AdvancedPage()->FilterTable->item(static_cast<int>(row), 0);
    }

    TScratchDir dir_;
    std::shared_ptr<TScriptedPrompts> prompts_;
    TEnvironmentSettings settings_;
    std::unique_ptr<TMPEGConfigForm> form_;
};

// Each case names a page, an edit made there, and a predicate on the result. Every case starts
// from a default job and a byte snapshot of it. OK is modelled by Finish into a separate copy, and
// the original job must stay byte-identical. Then the same edits are made inside a modal Execute
// that is cancelled.
TEST_F(MPEGConfigDialog, EveryPageEditsTheCopyOkHandsItOverCancelDropsIt) {
    struct Case {
        const char* page;
        std::function<void(TMPEGConfigForm&)> edit;
        std::function<bool(const TMPEGEncodeJob&)> edited;
    } cases[] = {
        {"Video",
         [](TMPEGConfigForm& f) {
             f.VideoPage()->MPEG2Radio->click();
             TypeInto(f.VideoPage()->WidthSpin, "480");
             Choose(f.VideoPage()->MotionCombo, "High quality (slow)");
         },
         [](const TMPEGEncodeJob& j) {
             // Only the MPEG-2 radio was clicked, yet the system stream type is also expected to
             // switch to MPEG-2 program.
             return j.MPEG.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG2 &&
                    j.MPEG.Video.Width == 480 &&
                    j.MPEG.Video.MotionSearchSpeed == MPEGVideoEncoder_MotionSearchSpeed_Slow &&
                    // the system type follows the video type
                    j.MPEG.System.StreamType == MPEGSystemEncoder_StreamType_MPEG2_Program;
         }},
        {"Video", [](TMPEGConfigForm& f) { TypeInto(f.VideoPage()->BitRateEdit, "2000"); },
         [](const TMPEGEncodeJob& j) { return j.MPEG.Video.CBR_BitRate == 2000000; }},
        {"Video", [](TMPEGConfigForm& f) { Choose(f.VideoPage()->RateModelCombo, "Adaptive"); },
         [](const TMPEGEncodeJob& j) {
             return j.MPEG.Video.RateModel == MPEGVideoEncoder_RateModel_Adaptive;
         }},
        {"Advanced",
         [](TMPEGConfigForm& f) {
             Choose(f.AdvancedPage()->FieldOrderCombo, "Odd field first (Field order B)");
             // Sets the check state directly on the row's item rather than clicking, and the
             // working copy is still expected to enable noise reduction.
             FilterItem(f, TFilterRow::NoiseReduction)->setCheckState(Qt::Checked);
         },
         [](const TMPEGEncodeJob& j) {
             return j.Source().Video.TopFieldFirst && j.Source().Video.EnableNoiseReduction;
         }},
        {"GOP structure",
         [](TMPEGConfigForm& f) {
             f.GOPPage()->IPOnlyButton->click();
             f.GOPPage()->ForEditBox->click();
         },
         [](const TMPEGEncodeJob& j) {
             // The IP-only button is expected to give 15 P pictures and no B pictures per GOP.
             return j.MPEG.Video.GOP_P_FrameCount == 15 && j.MPEG.Video.GOP_B_FrameCount == 0 &&
                    j.MPEG.Video.GOP_BitStreamForEdit;
         }},
        {"Quantizer matrices",
         [](TMPEGConfigForm& f) {
             // Grid cells map row-major into the 64-entry matrix: cell (0,0) is index 0, (0,2) is
             // index 2, and (7,7) is index 63.
             f.QuantizerPage()->IntraGrid->item(0, 0)->setText("9");
             f.QuantizerPage()->FloatDCTBox->click();
         },
         [](const TMPEGEncodeJob& j) {
             return j.MPEG.Video.QuantizeMatrix_Intra[0] == 9 && j.MPEG.Video.UseFloatDCT;
         }},
        {"Audio",
         [](TMPEGConfigForm& f) {
             Choose(f.AudioPage()->FrequencyCombo, "48000");
             Choose(f.AudioPage()->BitRateCombo, "256");
             f.AudioPage()->CRCBox->click();
         },
         [](const TMPEGEncodeJob& j) {
             // The audio bit-rate combo is in kbit/s: choosing "256" yields 256000.
             return j.MPEG.Audio.SamplingFrequency == 48000 && j.MPEG.Audio.BitRate() == 256000 &&
                    j.MPEG.Audio.CalcCRC;
         }},
        {"System",
         [](TMPEGConfigForm& f) {
             Choose(f.SystemPage()->StreamTypeCombo, "MPEG-1 Video-CD");
             f.SystemPage()->CommentBox->click();
             TypeInto(f.SystemPage()->CommentEdit, "made by Larkeen");
         },
         [](const TMPEGEncodeJob& j) {
             return j.MPEG.System.StreamType == MPEGSystemEncoder_StreamType_MPEG1_VideoCD &&
                    j.MPEG.System.EnableCommentText && j.MPEG.System.CommentText == "made by Larkeen";
         }},
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job;
        // Byte snapshot taken before Begin. The later comparisons prove that neither Begin, nor
        // the edits, nor Cancel touched the caller's job.
        const std::vector<uint8_t> before = job.SaveToBytes();
        Begin(job);
        form_->ShowPage(c.page);
        // Guards the edit: it must act on the named tab, which ShowPage is expected to make
        // current.
        ASSERT_EQ(form_->Tabs()->tabText(form_->Tabs()->currentIndex()), c.page);
        c.edit(*form_);
        // OK hands the copy over.
        TMPEGEncodeJob accepted;
        accepted.Assign(job);
        // Finish writes the working copy into accepted, not into job.
        form_->Finish(accepted);
        EXPECT_TRUE(c.edited(accepted)) << c.page;
        EXPECT_EQ(job.SaveToBytes(), before) << c.page;

        // The same edits, then Cancel: the job is as it was.
        bool changed = true;
        // Execute runs a modal loop and does not return until the dialog closes. The edits and the
        // Cancel click are therefore queued to run inside that loop.
        QTimer::singleShot(0, [&] {
            form_->ShowPage(c.page);
            c.edit(*form_);
            form_->Buttons()->button(QDialogButtonBox::Cancel)->click();
        });
        // changed starts true, so a false result proves Execute writes it on Cancel too.
        EXPECT_FALSE(form_->Execute(job, settings_, &changed)) << c.page;
        EXPECT_FALSE(changed);
        EXPECT_EQ(job.SaveToBytes(), before) << c.page;
    }
}

// OK after choosing a VBR Super Video CD system type must return true, report changed, and carry
// the implied MPEG-2 video type into the job.
TEST_F(MPEGConfigDialog, OkReportsAChangedStreamType) {
    TMPEGEncodeJob job;
    bool changed = false;
    QTimer::singleShot(0, [&] {
        form_->ShowPage("System");
        Choose(form_->SystemPage()->StreamTypeCombo, "MPEG-2 Super Video CD (VBR)");
        form_->Buttons()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(form_->Execute(job, settings_, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(job.MPEG.System.StreamType, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR);
    EXPECT_EQ(job.MPEG.Video.StreamType, MPEGVideoEncoder_StreamType_MPEG2);
    // OK without a change reports none.
    QTimer::singleShot(0, [&] { form_->Buttons()->button(QDialogButtonBox::Ok)->click(); });
    // The job now already holds the first run's types, so an unedited OK compares equal. changed
    // is overwritten to false even though it was true.
    ASSERT_TRUE(form_->Execute(job, settings_, &changed));
    EXPECT_FALSE(changed);
}

// Tab indices are used as the dialog lays them out: 0 for video, 4 for audio, 5 for system.
// Audio-only output hides video and system and makes Audio current. Video-only system output shows
// video and system and hides audio.
TEST_F(MPEGConfigDialog, PagesFollowTheOutputStreamType) {
    TMPEGEncodeJob job;
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    Begin(job);
    QTabWidget* tabs = form_->Tabs();
    EXPECT_FALSE(tabs->isTabVisible(0));
    EXPECT_TRUE(tabs->isTabVisible(4));
    EXPECT_FALSE(tabs->isTabVisible(5));
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Audio");
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_VideoOnly;
    // Same form and same tabs pointer; the second Begin must recompute visibility, not just add to
    // it.
    Begin(job);
    EXPECT_TRUE(tabs->isTabVisible(0));
    EXPECT_FALSE(tabs->isTabVisible(4));
    EXPECT_TRUE(tabs->isTabVisible(5));
}

TEST_F(MPEGConfigDialog, ALockedTemplateCannotBeEdited) {
    TMPEGEncodeJob job;
    // Loads the DVD NTSC template from the template folder. The two flags below add locks on the
    // intra matrix and the rate-control mode to whatever the file itself locks.
    LoadMPEGConfigFromFile(job.MPEG, TemplateFolder() + "DVD_NTSC.mcf");
    job.MPEG.Video.QuantizeMatrix_Intra_ReadOnly = true;
    job.MPEG.Video.RateControlMode_ReadOnly = true;
    Begin(job);
    TVideoPage* video = form_->VideoPage();
    for (QWidget* locked : std::initializer_list<QWidget*>{
             video->MPEG1Radio, video->MPEG2Radio, video->WidthSpin, video->HeightSpin, video->FrameRateCombo,
             video->FrameRateButton, video->RateControlCombo, video->BitRateEdit, video->VBVSpin,
             video->ProfileCombo, video->VideoFormatCombo, video->YUVCombo, form_->QuantizerPage()->IntraGrid,
             form_->AudioPage()->StreamTypeCombo, form_->AudioPage()->FrequencyCombo,
             form_->SystemPage()->StreamTypeCombo})
        EXPECT_FALSE(locked->isEnabled()) << locked->metaObject()->className();
    // What the template leaves open stays editable.
    for (QWidget* open : std::initializer_list<QWidget*>{
             video->AspectCombo, video->DCCombo, video->InterlaceBox, form_->QuantizerPage()->NonIntraGrid,
             form_->AudioPage()->BitRateCombo, form_->GOPPage()->ISpin})
        EXPECT_TRUE(open->isEnabled()) << open->metaObject()->className();
    // The rate-control values are locked with the mode, the maxima also by MaxBitRate.
    TBitRateControlForm rates(form_.get(), job.MPEG.Video, 1000);
    EXPECT_FALSE(rates.VBRAverage->isEnabled());
    EXPECT_FALSE(rates.CQQuality->isEnabled());
    job.MPEG.Video.RateControlMode_ReadOnly = false;
    TBitRateControlForm maxima(form_.get(), job.MPEG.Video, 1000);
    EXPECT_TRUE(maxima.VBRAverage->isEnabled());
    EXPECT_FALSE(maxima.VBRMaximum->isEnabled()); // MaxBitRate is locked by the template
    EXPECT_FALSE(maxima.CQMaximum->isEnabled());

    // OK leaves the locked values as they were.
    TMPEGEncodeJob accepted;
    accepted.Assign(job);
    form_->Finish(accepted);
    // 720 is the template's width. Finish is expected to keep the locked values.
    EXPECT_EQ(accepted.MPEG.Video.Width, 720);
    EXPECT_EQ(accepted.MPEG.Video.QuantizeMatrix_Intra, job.MPEG.Video.QuantizeMatrix_Intra);
}

TEST_F(MPEGConfigDialog, EdgeCasesOfTheControls) {
    TMPEGEncodeJob job;
    // A frame rate that is not offered: code 1 with divisor 7.
    job.MPEG.Video.FrameRate = EncodeFrameRate(1, 7);
    job.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    job.MPEG.Audio.ChannelMode = 3;
    job.MPEG.Audio.SetBitRate(48000);
    Begin(job);
    QComboBox* rates = form_->VideoPage()->FrameRateCombo;
    EXPECT_EQ(rates->count(), static_cast<int>(OfferedFrameRates().size()) + 1);
    EXPECT_EQ(rates->currentText(), "3.425 fps (23.976 fps internally)");
    EXPECT_EQ(rates->currentIndex(), rates->count() - 1);
    // A rate outside the offered list makes the GOP preview show the non-standard pattern.
    EXPECT_EQ(form_->GOPPage()->PreviewEdit->text(), "IPPPPP (GOP for non-standard frame rate)");

    // Choosing an offered rate drops the extra entry and the non-standard GOP.
    Choose(rates, "25 fps");
    // Choosing "25 fps" stores code 3, drops the extra entry, and restores the standard 18-picture
    // GOP preview.
    EXPECT_EQ(form_->WorkingCopy().MPEG.Video.FrameRate, 3);
    EXPECT_EQ(rates->count(), static_cast<int>(OfferedFrameRates().size()));
    EXPECT_EQ(form_->GOPPage()->PreviewEdit->text(), "IBBPBBPBBPBBPBBPBB");

    // Mono Layer II offers 32 to 192; stereo then selects 64 for 48.
    QComboBox* bitRates = form_->AudioPage()->BitRateCombo;
    EXPECT_EQ(bitRates->itemText(0), "32");
    EXPECT_EQ(bitRates->itemText(bitRates->count() - 1), "192");
    // The stored 48000 shows as "48". When the channel combo changes to Stereo, the list is
    // rebuilt and the selection becomes 64.
    EXPECT_EQ(bitRates->currentText(), "48");
    Choose(form_->AudioPage()->ChannelCombo, "Stereo");
    EXPECT_EQ(bitRates->currentText(), "64");

    // A VBV entry of 41 becomes 40 when the field is left.
    TVBVSpinBox* vbv = form_->VideoPage()->VBVSpin;
    // Zero is shown with the "(automatic)" text.
    EXPECT_EQ(vbv->text(), "0 (automatic)");
    TypeInto(vbv, "41");
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason); // leaving the field
    // Sending FocusOut directly stands in for leaving the field, without needing another widget to
    // take the focus.
    QApplication::sendEvent(vbv, &leave);
    EXPECT_EQ(vbv->value(), 40);
    // The spin value is in units of 1024, so 40 is stored as 40960.
    EXPECT_EQ(form_->WorkingCopy().MPEG.Video.VBVBufferSize, 40 * 1024);
    TypeInto(vbv, "nonsense");
    // interpretText commits the typed text at once. Text that does not parse falls back to 0, the
    // automatic size.
    vbv->interpretText();
    EXPECT_EQ(vbv->value(), 0);

    // Interlaced and 3:2 pulldown exclude each other.
    form_->VideoPage()->InterlaceBox->click();
    // Interlace is ticked first, then pulldown. The later box wins and clears the earlier one,
    // both on screen and in the working copy.
    form_->VideoPage()->PulldownBox->click();
    EXPECT_FALSE(form_->VideoPage()->InterlaceBox->isChecked());
    EXPECT_TRUE(form_->WorkingCopy().MPEG.Video.PullDown32);
    EXPECT_FALSE(form_->WorkingCopy().MPEG.Video.Interlace);

    // Scene detection and forced picture types exclude each other; Configure needs the latter.
    EXPECT_FALSE(form_->GOPPage()->ConfigureButton->isEnabled());
    // Once forced picture types are on, scene detection must be off and the Configure button
    // enabled.
    form_->GOPPage()->ForceTypesBox->click();
    EXPECT_FALSE(form_->GOPPage()->DetectScenesBox->isChecked());
    EXPECT_TRUE(form_->GOPPage()->ConfigureButton->isEnabled());

    // Layer III without the external encoder shows Layer I, which OK stores.
    TMPEGEncodeJob layer3;
    layer3.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer3;
    // With the external Layer III encoder turned off, the audio type combo offers only two entries
    // and falls back to Layer I.
    settings_.UseMPEGAudioEncoder3 = false;
    Begin(layer3);
    EXPECT_EQ(form_->AudioPage()->StreamTypeCombo->count(), 2);
    EXPECT_EQ(form_->AudioPage()->StreamTypeCombo->currentText(), "MPEG-1 Audio Layer I");
    // Finish writes back into layer3 itself, so its stream type must be reset to Layer III before
    // the second Begin.
    form_->Finish(layer3);
    EXPECT_EQ(layer3.MPEG.Audio.StreamType, MPEGAudioEncoder_StreamType_MPEG1_Layer1);
    settings_.UseMPEGAudioEncoder3 = true;
    layer3.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer3;
    Begin(layer3);
    EXPECT_EQ(form_->AudioPage()->StreamTypeCombo->currentText(), "MPEG-1 Audio Layer III");

    // A sampling frequency not on offer shows 44100, which OK stores.
    TMPEGEncodeJob odd;
    // 22050 is not on offer. The combo shows 44100, and Finish stores 44100 over the job's value.
    odd.MPEG.Audio.SamplingFrequency = 22050;
    Begin(odd);
    EXPECT_EQ(form_->AudioPage()->FrequencyCombo->currentText(), "44100");
    form_->Finish(odd);
    EXPECT_EQ(odd.MPEG.Audio.SamplingFrequency, 44100);

    // The bit-rate unit.
    settings_.MPEGVideoBitRateEditStep = 1;
    Begin(TMPEGEncodeJob());
    // With step 1 the edit shows plain bit/s: the default 1150000, and a typed 999999 is stored
    // unchanged.
    EXPECT_EQ(form_->VideoPage()->BitRateEdit->text(), "1150000");
    TypeInto(form_->VideoPage()->BitRateEdit, "999999");
    EXPECT_EQ(form_->WorkingCopy().MPEG.Video.CBR_BitRate, 999999);
}

TEST_F(MPEGConfigDialog, FilterListAppliesItsRules) {
    TMPEGEncodeJob job;
    auto& v = job.Source().Video;
    v.EnableDeinterlace = true;
    // Both deinterlace and basic colour correction start enabled, so both rows start ticked.
    v.Deinterlace = VideoFilter_Deinterlace_Field_TopBottomField; // "Even/odd field (2x fps)"
    v.ColorCorrection.Enabled = true;
    Begin(job);
    // A configured row names its mode in parentheses; an unconfigured row says "(not configured)".
    EXPECT_EQ(FilterItem(*form_, TFilterRow::Deinterlace)->text(), "Deinterlace (Even/odd field (2x fps))");
    EXPECT_EQ(FilterItem(*form_, TFilterRow::Deinterlace)->checkState(), Qt::Checked);
    EXPECT_EQ(FilterItem(*form_, TFilterRow::InverseTelecine)->text(), "Inverse telecine (not configured)");
    EXPECT_EQ(FilterItem(*form_, TFilterRow::Crop)->toolTip(),
              "Crops the video frames, optionally adding black borders.");
    // Ticking inverse telecine clears the 2x deinterlace row.
    FilterItem(*form_, TFilterRow::InverseTelecine)->setCheckState(Qt::Checked);
    EXPECT_EQ(FilterItem(*form_, TFilterRow::Deinterlace)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(form_->WorkingCopy().Source().Video.EnableDeinterlace);
    EXPECT_TRUE(form_->WorkingCopy().Source().Video.EnableDeinterlaceEx);
    // Custom colour correction clears the basic one.
    FilterItem(*form_, TFilterRow::CustomColorCorrection)->setCheckState(Qt::Checked);
    EXPECT_EQ(FilterItem(*form_, TFilterRow::BasicColorCorrection)->checkState(), Qt::Unchecked);
    // Rows without a settings dialog have no button.
    QTableWidget* table = form_->AdvancedPage()->FilterTable;
    // Column 1 has no widget for rows without a settings dialog. Crop has a button there.
    EXPECT_EQ(table->cellWidget(static_cast<int>(TFilterRow::Pulldown32), 1), nullptr);
    EXPECT_EQ(table->cellWidget(static_cast<int>(TFilterRow::NoConvertFrameRate), 1), nullptr);
    EXPECT_NE(table->cellWidget(static_cast<int>(TFilterRow::Crop), 1), nullptr);
}

TEST_F(MPEGConfigDialog, FilterRulesMoveTheFrameRateOfARealSource) {
    // A real file is needed so the source's own frame rate is known.
    const std::string clip = MakeClip(dir_, "clip.avi", 64, 48, 3); // 29.97 fps
    TMPEGEncodeJob job;
    job.Source().Video.SourceFileName = clip;
    Begin(job);
    FilterItem(*form_, TFilterRow::InverseTelecine)->setCheckState(Qt::Checked);
    // Ticking inverse telecine moves the rate to code 1, shown as 23.976 fps. Unticking gives code
    // 4, the 29.97 fps of the clip.
    EXPECT_EQ(form_->WorkingCopy().MPEG.Video.FrameRate, 1);
    EXPECT_EQ(form_->VideoPage()->FrameRateCombo->currentText(), "23.976 fps");
    FilterItem(*form_, TFilterRow::InverseTelecine)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form_->WorkingCopy().MPEG.Video.FrameRate, 4);
}

TEST_F(MPEGConfigDialog, QuantizerTemplatesSaveChooseAndDelete) {
    TMPEGEncodeJob job;
    Begin(job);
    TQuantizerPage* page = form_->QuantizerPage();
    EXPECT_EQ(page->TemplateCombo->currentText(), "Default");
    // Editing a cell leaves every template.
    page->NonIntraGrid->item(7, 7)->setText("40");
    EXPECT_EQ(page->TemplateCombo->currentIndex(), -1);
    // Save asks for a name and appends an editable template.
    const size_t count = settings_.MatrixTemplates.size();
    // TextAnswer answers the name prompt that Save opens.
    prompts_->TextAnswer = "Mine";
    page->SaveButton->click();
    ASSERT_EQ(settings_.MatrixTemplates.size(), count + 1);
    EXPECT_EQ(settings_.MatrixTemplates.back().NonIntra[63], 40);
    EXPECT_FALSE(settings_.MatrixTemplates.back().ReadOnly);
    EXPECT_EQ(page->TemplateCombo->currentText(), "Mine");
    // Choosing a template fills the grids; OK takes them.
    Choose(page->TemplateCombo, "MPEG standard");
    EXPECT_EQ(page->NonIntraGrid->item(7, 7)->text(), "16");
    // A read-only template is not deleted.
    Choose(page->TemplateCombo, "Default");
    page->DeleteButton->click();
    // QList::value returns an empty string when no error was recorded, so a missing message fails
    // the comparison instead of crashing.
    EXPECT_EQ(prompts_->Errors.value(0), "Unable to delete template 'Default'");
    EXPECT_EQ(settings_.MatrixTemplates.size(), count + 1);
    // One's own is, after the question.
    Choose(page->TemplateCombo, "Mine");
    // Answering no to the delete question leaves the list unchanged.
    prompts_->Ok = false;
    page->DeleteButton->click();
    EXPECT_EQ(settings_.MatrixTemplates.size(), count + 1);
    prompts_->Ok = true;
    page->DeleteButton->click();
    // Index 1 because the declined delete just above asked the first question.
    EXPECT_EQ(prompts_->Questions.value(1), "Delete template 'Mine'?");
    EXPECT_EQ(settings_.MatrixTemplates.size(), count);
    // Nonsense in a cell reads as 16, large values are cut to 255.
    page->IntraGrid->item(0, 1)->setText("x");
    page->IntraGrid->item(0, 2)->setText("999");
    form_->Finish(job);
    EXPECT_EQ(job.MPEG.Video.QuantizeMatrix_Intra[1], 16);
    EXPECT_EQ(job.MPEG.Video.QuantizeMatrix_Intra[2], 255);
}

TEST_F(MPEGConfigDialog, FrameRateAndBitRateSubDialogs) {
    // Code 4 with divisor 2 is 29.97 / 2, shown as 14.985.
    TFrameRateForm rate(nullptr, EncodeFrameRate(4, 2));
    EXPECT_EQ(rate.DivisorSpin()->value(), 2);
    EXPECT_EQ(rate.ResultLabel()->text(), " = 14.985 fps");
    // 10000 is the spin box's maximum, so it is accepted as is.
    rate.DivisorSpin()->setValue(10000);
    EXPECT_EQ(rate.DivisorSpin()->maximum(), 10000);
    rate.CodeCombo()->setCurrentIndex(1); // 24 fps
    // Combo index 1 gives code 2. 24 / 10000 = 0.0024 fps, shown with three decimals as 0.002.
    EXPECT_EQ(rate.FrameRate(), EncodeFrameRate(2, 10000));
    EXPECT_EQ(rate.ResultLabel()->text(), " = 0.002 fps");

    TMPEGVideoConfig video;
    video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Auto;
    video.AVBR_Quality = 65.125; // shown rounded, kept when untouched
    TBitRateControlForm control(nullptr, video, 1000);
    // The VBR_Auto mode opens the sub-dialog on the CQ_VBR tab.
    EXPECT_EQ(control.Tabs()->tabText(control.Tabs()->currentIndex()), "CQ_VBR settings");
    control.AVBRMaximum->setText("5000");
    // setText does not emit textEdited, so it is emitted here to run what typing would.
    emit control.AVBRMaximum->textEdited("5000");
    control.CQQuality->setValue(70);
    TMPEGVideoConfig stored = video;
    // Store writes into a copy. 5000 times 1000 gives 5000000. AVBR_Quality keeps 65.125 because
    // its control was never edited. The VBR average stays as it was.
    control.Store(stored);
    EXPECT_EQ(stored.AVBR_MaxBitRate, 5000000);
    EXPECT_EQ(stored.CQ_Quality, 70);
    EXPECT_EQ(stored.AVBR_Quality, 65.125);
    EXPECT_EQ(stored.VBR_AvgBitRate, video.VBR_AvgBitRate);
}

// The newcomer's path, with the mouse only: drop a video on the main window,
// "Configure", the template "DVD (NTSC)", "OK", "Encode".
TEST_F(MPEGConfigDialog, NewcomerEncodesWithTheDVDTemplate) {
    const std::string clip = MakeClip(dir_, "holiday.avi", 160, 120, 6);
    // Full main window with the same prompts object, so errors from the whole encode can be read
    // afterwards.
    auto form = std::make_unique<TMainForm>(prompts_);
    form->resize(760, 640);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Settings().TaskPriority_NonActive = TaskPriority_Normal;

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip))});
    // The drag-enter event comes before the drop, as in a real drag.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    ASSERT_EQ(form->VideoEdit()->text().toStdString(), clip);
    // Dropping a video derives an output name ending in .mpg. Picking the template must leave it
    // unchanged.
    const std::string output = form->Project().OutputFileName;
    ASSERT_EQ(ExtractFileExt(output), ".mpg");

    bool chosen = false;
    // Queued before the Configure click because that click blocks in the dialog's modal loop. The
    // callback finds the visible dialog among the top-level widgets.
    QTimer::singleShot(0, [&] {
        TMPEGConfigForm* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TMPEGConfigForm*>(w); d && d->isVisible()) dialog = d;
        if (!dialog) return;
        QComboBox* templates = dialog->VideoPage()->TemplateCombo;
        // Open the list and click the entry.
        QTest::mouseClick(templates, Qt::LeftButton);
        QAbstractItemView* list = templates->view();
        const int index = templates->findText("DVD (NTSC)");
        // Waits up to 2000 ms for the popup list to appear after the click on the combo.
        QTest::qWaitFor([&] { return list->isVisible(); }, 2000);
        // The list ignores a release that follows its opening too closely.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        // Clicks only if the entry exists and the list is open. Otherwise the selection does not
        // change and chosen becomes false.
        if (index >= 0 && list->isVisible()) {
            const QRect rect = list->visualRect(list->model()->index(index, 0));
            QTest::mouseMove(list->viewport(), rect.center());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        }
        chosen = templates->currentText() == "DVD (NTSC)";
        // OK closes the dialog, which lets the Configure click return.
        QTest::mouseClick(dialog->Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(form->ConfigureButton(), Qt::LeftButton);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    // Text carries the template's name, and the summary starts with the name, the type and the
    // size.
    EXPECT_EQ(form->Project().MPEG.Text, "DVD (NTSC)");
    EXPECT_EQ(form->Project().MPEG.Video.Width, 720);
    EXPECT_TRUE(form->SummaryEdit()->text().startsWith("DVD (NTSC) (MPEG-2 720x480"))
        << form->SummaryEdit()->text().toStdString();
    EXPECT_EQ(form->OutputEdit()->text().toStdString(), output);

    QTest::mouseClick(form->EncodeButton(), Qt::LeftButton);
    // Waits up to 300000 ms, then expects all 6 frames to decode at 720x480.
    ASSERT_TRUE(WaitForEncodeEnd(*form, 300000));
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    EXPECT_EQ(ExpectDecodes(output, 720, 480, dir_), 6);
}

} // namespace
} // namespace larkeen::test

namespace larkeen::test {
namespace {

// "Configure" renames the output's extension when OK changed the stream type.
TEST_F(MPEGConfigDialog, ConfigureRenamesTheOutputForANewStreamType) {
    auto form = std::make_unique<TMainForm>(prompts_);
    form->show();
    form->Project().MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    // The .m1v name matches the video-only MPEG-1 output, and Refresh shows it in the window.
    form->Project().OutputFileName = dir_.File("clip.m1v");
    form->Refresh();
    auto configure = [&](bool ok) {
        // ok is copied into the queued callback, which clicks MPEG-2 and then OK or Cancel inside
        // the dialog's modal loop.
        QTimer::singleShot(0, [&, ok] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<TMPEGConfigForm*>(w); d && d->isVisible()) {
                    d->VideoPage()->MPEG2Radio->click();
                    d->Buttons()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
                }
        });
        QTest::mouseClick(form->ConfigureButton(), Qt::LeftButton);
    };
    // On Cancel, both the output name and the video type stay as they were.
    configure(false);
    EXPECT_EQ(form->OutputEdit()->text().toStdString(), dir_.File("clip.m1v"));
    EXPECT_EQ(form->Project().MPEG.Video.StreamType, MPEGVideoEncoder_StreamType_MPEG1);
    configure(true);
    EXPECT_EQ(form->Project().MPEG.Video.StreamType, MPEGVideoEncoder_StreamType_MPEG2);
    // On OK with MPEG-2, the extension becomes .m2v and the summary leads with MPEG-2.
    EXPECT_EQ(form->OutputEdit()->text().toStdString(), dir_.File("clip.m2v"));
    EXPECT_TRUE(form->SummaryEdit()->text().startsWith("MPEG-2"))
        << form->SummaryEdit()->text().toStdString();
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
}

} // namespace
} // namespace larkeen::test

namespace larkeen::test {
namespace {

// The template list: the sources' output type stays unless the template locks it.
TEST_F(MPEGConfigDialog, TemplateListLoadsATemplateIntoTheCopy) {
    TMPEGConfig radio;
    radio.Text = "Radio";
    radio.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    // Radio locks its audio-only output type. Plain leaves its own output type open.
    radio.OutputStreamType_ReadOnly = true;
    radio.Audio.SetBitRate(128000);
    SaveMPEGConfigToFile(radio, dir_.File("radio.mcf"), true);
    TMPEGConfig plain;
    plain.Text = "Plain MPEG-2";
    plain.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    plain.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    plain.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
    SaveMPEGConfigToFile(plain, dir_.File("plain.mcf"), true);
    // A file that does not parse as a configuration.
    WriteWholeFile(dir_.File("broken.mcf"), "not a configuration");

    TMPEGEncodeJob job;
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    form_->Begin(job, settings_, dir_.Path());
    QComboBox* templates = form_->VideoPage()->TemplateCombo;
    // Only the two files that load are offered, and nothing is selected at the start.
    ASSERT_EQ(templates->count(), 2); // the broken file is not offered
    EXPECT_EQ(templates->currentIndex(), -1);
    Choose(templates, "Plain MPEG-2");
    EXPECT_EQ(templates->currentText(), "Plain MPEG-2");
    EXPECT_TRUE(form_->VideoPage()->MPEG2Radio->isChecked());
    // Plain's output type is not locked, so the job's video-only type stays.
    EXPECT_EQ(form_->WorkingCopy().MPEG.OutputStreamType, MPEG_OutputStreamType_VideoOnly);
    TMPEGEncodeJob accepted;
    accepted.Assign(job);
    // true because the video type changed; Text is set to the template's name.
    EXPECT_TRUE(form_->Finish(accepted)); // the video type changed
    EXPECT_EQ(accepted.MPEG.Text, "Plain MPEG-2");

    // job is still unchanged, because the first Finish wrote into accepted.
    form_->Begin(job, settings_, dir_.Path());
    Choose(templates, "Radio");
    // Radio's locked audio-only type replaces the job's and switches the visible tabs.
    EXPECT_EQ(form_->WorkingCopy().MPEG.OutputStreamType, MPEG_OutputStreamType_AudioOnly);
    EXPECT_FALSE(form_->Tabs()->isTabVisible(0));
    EXPECT_TRUE(form_->Tabs()->isTabVisible(4));
    accepted.Assign(job);
    // true even though only the output type changed. The template's 128000 audio bit rate comes
    // along.
    EXPECT_TRUE(form_->Finish(accepted)); // only the output type changed
    EXPECT_EQ(accepted.MPEG.Audio.BitRate(), 128000);
}

} // namespace
} // namespace larkeen::test

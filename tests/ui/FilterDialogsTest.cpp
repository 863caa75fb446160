// The filter settings dialogs: every setting that should change the filtered
// preview does (and a neutral one leaves it as the source), Cancel leaves
// the job as it was, OK writes the settings and switches the filter on, and
// the analyses started from a dialog write their results into the job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "app/job/FilterSettings.h"
#include "source/ReaderSource.h"
#include "support/AVIWriter.h"
#include "ui/UiTestSupport.h"
#include "ui/filters/AnalysisProgress.h"
#include "ui/filters/AudioEffectsDialog.h"
#include "ui/filters/ColorCorrectionDialogs.h"
#include "ui/filters/FilterControls.h"
#include "ui/filters/FilterDialogFactory.h"
#include "ui/filters/ForcedPictureDialog.h"
#include "ui/filters/GhostReductionDialog.h"
#include "ui/filters/HistogramWidget.h"
#include "ui/filters/SourceRangeDialog.h"
#include "ui/filters/TelecineEditorDialog.h"

namespace larkeen::test {
namespace {

// One scratch folder and three media files are made once for the whole suite, since every case
// needs them: a 12-frame 160x120 clip, a 6-frame noisy clip and a tone wave. The folder is
// heap-held so TearDownTestSuite can delete it after the last test.
class FilterDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeUiTests();
        dir_ = new TScratchDir();
        clip_ = MakeClip(*dir_, "clip.avi", 160, 120, 12);
        noisy_ = MakeNoisyClip(*dir_, "noisy.avi", 160, 120, 6);
        wave_ = MakeWave(*dir_, "tone.wav", 0.5);
    }
    // A still picture with a little noise that changes from frame to frame.
    static std::string MakeNoisyClip(const TScratchDir& dir, const std::string& name, int width, int height,
                                     int frames) {
        TTestAVIWriter avi;
        const int v = avi.AddStream(MakeVideoStream(width, height, 24, 0, 30000, 1001));
        // AVI rows of 24-bit pixels are padded to a multiple of 4 bytes. 160 pixels give exactly
        // 480 bytes, and a width of 161 would give 484.
        const int stride = (width * 3 + 3) & ~3;
        for (int i = 0; i < frames; ++i) {
            std::vector<uint8_t> data(size_t(stride) * height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c)
                        data[size_t(y) * stride + size_t(x) * 3 + size_t(c)] =
                            static_cast<uint8_t>(60 + x / 2 + c * 30 + (x * 7 + y * 3 + i * 5 + c) % 9);
            avi.AddChunk(v, data);
        }
        const std::string file = dir.File(name);
        WriteWholeFile(file, avi.Finish());
        return file;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Each call builds a new VideoCD_NTSC job over the moving clip or the noisy still. With `tone`
    // set, it takes the wave file as its audio source.
    static TMPEGEncodeJob Project(bool noisy = false, bool tone = false) {
        TMPEGEncodeJob job = MakeProject(noisy ? noisy_ : clip_, "VideoCD_NTSC", dir_->File("out.mpg"));
        if (tone) job.Source().Audio.SourceFileName = wave_;
        return job;
    }

    // Static inline members shared by all tests of the suite and set once in SetUpTestSuite.
    static inline TScratchDir* dir_ = nullptr;
    static inline std::string clip_, noisy_, wave_;
};

// Differing bytes between two pictures (any size difference counts as all).
int64_t Difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return int64_t{1} << 40;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    int64_t d = 0;
    for (int r = 0; r < x.height(); ++r) {
        const uchar* p = x.constScanLine(r);
        const uchar* q = y.constScanLine(r);
        // Compares only width * 3 bytes per row, leaving out the padding at the end of each
        // scanline.
        for (int i = 0; i < x.width() * 3; ++i) d += p[i] != q[i];
    }
    return d;
}

// A missing child is recorded as a test failure but returns null, so the Set helpers below skip it
// rather than crash.
template <class T>
T* Find(QWidget& dialog, const char* name) {
    T* w = dialog.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void SetSlider(QWidget& d, const char* name, int value) {
    // Sliders are set through their spin box.
    if (auto* s = Find<TValueSlider>(d, name)) s->SpinBox()->setValue(value);
}
void SetSpin(QWidget& d, const char* name, int value) {
    if (auto* s = Find<QSpinBox>(d, name)) s->setValue(value);
}
void SetCombo(QWidget& d, const char* name, int index) {
    if (auto* c = Find<QComboBox>(d, name)) c->setCurrentIndex(index);
}
void SetCheck(QWidget& d, const char* name, bool on) {
    if (auto* c = Find<QCheckBox>(d, name)) c->setChecked(on);
}

// One preview case: the dialog kind, a neutral setting to start from, and a change whose effect on
// the filtered picture is checked. An optional check of what OK stores runs only when given.
struct TPreviewCase {
    const char* Name;
    TFilterDialogKind Kind;
    std::function<void(TFilterDialog&)> Neutral;                   // the filter set to do nothing
    std::function<void(TFilterDialog&)> Change;                    // a setting that changes the picture
    bool NeutralIsSource;                                          // the neutral picture equals the source
    bool Changes;                                                  // the change must show
    std::function<void(const TMPEGEncodeJob_Source&)> CheckStored; // after OK
    bool Noisy = false; // on the noisy still picture instead of the moving one
    bool Tone = false;  // with a sounding audio source
};

const std::vector<TPreviewCase>& PreviewCases() {
    // Built once and shared by the preview and cancel tests. The cases with Changes false pair a
    // setting with one that makes it inactive, such as a noise range with zero strengths, a ghost
    // position with zero intensity, or a volume without its tick, so the preview must stay the
    // same.
    static const std::vector<TPreviewCase> cases = {
        {"crop left", TFilterDialogKind::Crop, [](TFilterDialog& d) { SetCombo(d, "arrange", 3); },
         [](TFilterDialog& d) { SetSpin(d, "left", 24); }, false, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.Clipping.Enabled);
             EXPECT_EQ(s.Video.Clipping.Left, 24);
         }},
        {"crop mask", TFilterDialogKind::Crop, [](TFilterDialog&) {},
         [](TFilterDialog& d) {
             SetSpin(d, "top", 16);
             SetCheck(d, "topMask", true);
         },
         false, true, [](const TMPEGEncodeJob_Source& s) { EXPECT_TRUE(s.Video.Clipping.TopMask); }},
        {"crop arrangement", TFilterDialogKind::Crop, [](TFilterDialog& d) { SetCombo(d, "arrange", 3); },
         [](TFilterDialog& d) { SetCombo(d, "arrange", 0); }, false, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_EQ(s.Video.ImageArrange.ArrangeType, MPEGVideoConfig_ImageArrangeType_Center);
         }},
        {"deinterlace even field", TFilterDialogKind::Deinterlace,
         [](TFilterDialog& d) { SetCombo(d, "deinterlaceType", 0); },
         [](TFilterDialog& d) { SetCombo(d, "deinterlaceType", VideoFilter_Deinterlace_TopField); }, true,
         true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.EnableDeinterlace);
             EXPECT_EQ(s.Video.Deinterlace, VideoFilter_Deinterlace_TopField);
         }},
        {"deinterlace adaptive blend", TFilterDialogKind::Deinterlace, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetCombo(d, "deinterlaceType", VideoFilter_Deinterlace_DoubleEx); }, true,
         true, nullptr},
        {"deinterlace 2x fps", TFilterDialogKind::Deinterlace, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetCombo(d, "deinterlaceType", VideoFilter_Deinterlace_Field_Double); }, true,
         true, nullptr},
        {"deinterlace none", TFilterDialogKind::Deinterlace,
         [](TFilterDialog& d) { SetCombo(d, "deinterlaceType", VideoFilter_Deinterlace_Double); },
         [](TFilterDialog& d) { SetCombo(d, "deinterlaceType", 0); }, false, true,
         [](const TMPEGEncodeJob_Source& s) { EXPECT_FALSE(s.Video.EnableDeinterlace); }},
        {"spatial noise", TFilterDialogKind::NoiseReduction,
         [](TFilterDialog& d) {
             SetSlider(d, "spatial", 0);
             SetSlider(d, "temporal", 0);
         },
         [](TFilterDialog& d) { SetSlider(d, "spatial", 60); }, true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.EnableNoiseReduction);
             EXPECT_EQ(s.Video.NoiseReduction, 60);
         }},
        {"temporal noise", TFilterDialogKind::NoiseReduction,
         [](TFilterDialog& d) {
             SetSlider(d, "spatial", 0);
             SetSlider(d, "temporal", 0);
         },
         [](TFilterDialog& d) { SetSlider(d, "temporal", 80); }, true, true, nullptr, true},
        {"temporal noise high quality", TFilterDialogKind::NoiseReduction,
         [](TFilterDialog& d) {
             SetSlider(d, "spatial", 0);
             SetSlider(d, "temporal", 80);
         },
         [](TFilterDialog& d) { SetCheck(d, "highQuality", true); }, false, true, nullptr, true},
        {"noise range without strength", TFilterDialogKind::NoiseReduction,
         [](TFilterDialog& d) {
             SetSlider(d, "spatial", 0);
             SetSlider(d, "temporal", 0);
         },
         [](TFilterDialog& d) { SetSlider(d, "range", 4); }, true, false, nullptr},
        {"ghost intensity", TFilterDialogKind::GhostReduction,
         [](TFilterDialog& d) { SetSlider(d, "position", 6); },
         [](TFilterDialog& d) { SetSlider(d, "intensity", -64); }, true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.EnableGhostReduction);
             ASSERT_EQ(s.Video.GhostReduction.Count(), 1);
             EXPECT_EQ(s.Video.GhostReduction[0].Offset, 6);
             EXPECT_EQ(s.Video.GhostReduction[0].Scale, -64);
         }},
        {"ghost position without intensity", TFilterDialogKind::GhostReduction, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetSlider(d, "position", 20); }, true, false, nullptr},
        {"edge horizontal", TFilterDialogKind::EdgeEnhancement, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetSlider(d, "horizontal", 90); }, true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.EnableEdgePower);
             EXPECT_EQ(s.Video.EdgePowerX, 90);
         }},
        {"edge fieldwise alone", TFilterDialogKind::EdgeEnhancement, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetCheck(d, "fieldwise", true); }, true, false, nullptr},
        {"basic brightness", TFilterDialogKind::BasicColorCorrection, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetSlider(d, "brightness", 60); }, true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.ColorCorrection.Enabled);
             EXPECT_FALSE(s.Video.ColorCorrection.EnableCustom);
             EXPECT_EQ(s.Video.ColorCorrection.Brightness, 60);
         }},
        {"basic gamma", TFilterDialogKind::BasicColorCorrection, [](TFilterDialog&) {},
         [](TFilterDialog& d) { SetSlider(d, "gamma", -100); }, true, true, nullptr},
        {"custom contrast", TFilterDialogKind::CustomColorCorrection, [](TFilterDialog&) {},
         [](TFilterDialog& d) {
             SetCombo(d, "filter", VideoFilter_ColorCorrection_Method_Contrast);
             SetSlider(d, "param2", 120);
         },
         true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.ColorCorrection.EnableCustom);
             ASSERT_EQ(s.Video.ColorCorrection.Customs.Count(), 1);
             EXPECT_EQ(s.Video.ColorCorrection.Customs[0].Param2, 120);
         }},
        {"custom chroma switches to YUV", TFilterDialogKind::CustomColorCorrection, [](TFilterDialog&) {},
         [](TFilterDialog& d) {
             SetCombo(d, "filter", VideoFilter_ColorCorrection_Method_Chroma);
             SetSlider(d, "param1", -200);
         },
         true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_EQ(s.Video.ColorCorrection.Customs[0].ColorSpace,
                       VideoFilter_ColorCorrection_ColorSpace_YUV);
         }},
        {"source range end", TFilterDialogKind::SourceRange, [](TFilterDialog&) {},
         [](TFilterDialog& d) { Find<QDoubleSpinBox>(d, "endTime")->setValue(0.1); }, false, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Video.SourceRange.Enabled);
             EXPECT_TRUE(s.Audio.SourceRange.Enabled);
             EXPECT_DOUBLE_EQ(s.Video.SourceRange.EndTime, 0.1);
             EXPECT_DOUBLE_EQ(s.Audio.SourceRange.EndTime, 0.1);
             // Setting a source range must leave the telecine-edit flag off.
             EXPECT_FALSE(s.Video.EnableDeinterlaceEx);
         }},
        {"source range start only", TFilterDialogKind::SourceRange, [](TFilterDialog&) {},
         [](TFilterDialog& d) { Find<QDoubleSpinBox>(d, "startTime")->setValue(0.1); }, false, false,
         nullptr},
        {"audio volume", TFilterDialogKind::AudioEffects, [](TFilterDialog&) {},
         [](TFilterDialog& d) {
             SetCheck(d, "volumeOn", true);
             Find<QDoubleSpinBox>(d, "volume")->setValue(30);
         },
         true, true,
         [](const TMPEGEncodeJob_Source& s) {
             EXPECT_TRUE(s.Audio.Effect.Enabled);
             EXPECT_TRUE(s.Audio.Effect.EnableVolume);
             // The volume box is in percent, so 30 is stored as 0.3.
             EXPECT_DOUBLE_EQ(s.Audio.Effect.Volume, 0.3);
         },
         false, true},
        {"audio fade-in", TFilterDialogKind::AudioEffects, [](TFilterDialog&) {},
         [](TFilterDialog& d) {
             SetSpin(d, "fadeIn", 300);
             SetCheck(d, "fadeInOn", true);
         },
         true, true, nullptr, false, true},
        {"audio volume box without its tick", TFilterDialogKind::AudioEffects, [](TFilterDialog&) {},
         [](TFilterDialog& d) { Find<QDoubleSpinBox>(d, "volume")->setValue(30); }, true, false, nullptr,
         false, true},
    };
    return cases;
}

// For each case the dialog is shown, set to neutral and waited on. If the neutral filter is meant
// to do nothing, the right picture must match the source on the left. Then the change is applied
// and the right picture compared with its earlier state.
TEST_F(FilterDialogs, SettingsChangeThePreviewAndOkStoresThem) {
    for (const TPreviewCase& c : PreviewCases()) {
        SCOPED_TRACE(c.Name);
        TMPEGEncodeJob job = Project(c.Noisy, c.Tone);
        auto dialog = MakeFilterDialog(nullptr, c.Kind, job);
        ASSERT_TRUE(dialog);
        dialog->show();
        c.Neutral(*dialog);
        ASSERT_TRUE(dialog->WaitForPreview());
        ASSERT_FALSE(dialog->LeftPicture().isNull());
        ASSERT_FALSE(dialog->RightPicture().isNull()) << dialog->PreviewNote().toStdString();
        const QImage before = dialog->RightPicture();
        if (c.NeutralIsSource) EXPECT_EQ(Difference(dialog->LeftPicture(), before), 0);
        c.Change(*dialog);
        ASSERT_TRUE(dialog->WaitForPreview());
        const int64_t changed = Difference(before, dialog->RightPicture());
        if (c.Changes)
            EXPECT_GT(changed, 0);
        else
            EXPECT_EQ(changed, 0);
        // OK is pressed only for cases that check storage; the other cases' dialogs are just
        // destroyed.
        if (c.CheckStored) {
            dialog->accept();
            c.CheckStored(job.Source());
        }
    }
}

// The whole job is serialised before and after, so Cancel must leave every field untouched, not
// only the ones the case changed.
TEST_F(FilterDialogs, CancelLeavesTheJobAsItWas) {
    for (const TPreviewCase& c : PreviewCases()) {
        SCOPED_TRACE(c.Name);
        TMPEGEncodeJob job = Project(c.Noisy, c.Tone);
        const auto original = job.SaveToBytes(true);
        auto dialog = MakeFilterDialog(nullptr, c.Kind, job);
        ASSERT_TRUE(dialog);
        c.Neutral(*dialog);
        c.Change(*dialog);
        dialog->reject();
        EXPECT_EQ(job.SaveToBytes(true), original);
    }
}

// FrameCount matches the 12 frames of the clip, and moving the position must change the source
// picture on the left.
TEST_F(FilterDialogs, PreviewFollowsThePositionSlider) {
    TMPEGEncodeJob job = Project();
    auto dialog = MakeFilterDialog(nullptr, TFilterDialogKind::EdgeEnhancement, job);
    EXPECT_EQ(dialog->FrameCount(), 12);
    dialog->SetPosition(2);
    ASSERT_TRUE(dialog->WaitForPreview());
    const QImage two = dialog->LeftPicture();
    dialog->SetPosition(7);
    ASSERT_TRUE(dialog->WaitForPreview());
    EXPECT_GT(Difference(two, dialog->LeftPicture()), 0);
}

// AutoSet asks first. Refusing leaves the first layer's scale at 0. Accepting fills in an offset
// between 9 and 51 and a nonzero scale, which OK then stores in the job.
TEST_F(FilterDialogs, GhostAutoSetWritesTheLayerAfterConfirmation) {
    TMPEGEncodeJob job = Project();
    TScriptedPrompts prompts;
    TGhostReductionDialog dialog(nullptr, job, &prompts);
    prompts.Ok = false;
    EXPECT_FALSE(dialog.AutoSet());
    EXPECT_EQ(dialog.Video().GhostReduction[0].Scale, 0);
    ASSERT_EQ(prompts.Questions.size(), 1);
    EXPECT_EQ(prompts.Questions[0], "Use automatic selection? This will take some time.");
    prompts.Ok = true;
    EXPECT_TRUE(dialog.AutoSet());
    const auto& layer = dialog.Video().GhostReduction[0];
    EXPECT_GE(layer.Offset, 9);
    EXPECT_LE(layer.Offset, 51);
    EXPECT_NE(layer.Scale, 0);
    // The preview is waited for before OK so the analysis result is in place.
    ASSERT_TRUE(dialog.WaitForPreview());
    dialog.accept();
    EXPECT_TRUE(job.Source().Video.EnableGhostReduction);
    EXPECT_EQ(job.Source().Video.GhostReduction[0].Offset, layer.Offset);
}

// The dialog starts with one layer, so two additions give three. After Layer 2 is deleted, the
// next addition reuses number 2 and is added at the end of the list, in row 2.
TEST_F(FilterDialogs, GhostLayersTakeTheSmallestFreeNumber) {
    TMPEGEncodeJob job = Project();
    TGhostReductionDialog dialog(nullptr, job);
    dialog.AddLayer();
    dialog.AddLayer();
    auto* list = Find<QListWidget>(dialog, "layers");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text(), "Layer 3");
    dialog.Select(1);
    dialog.DeleteLayer();
    dialog.AddLayer();
    EXPECT_EQ(list->item(2)->text(), "Layer 2");
}

// The histogram counts every preview pixel, 160 * 120 = 19200. A brightness of 120 must raise the
// mean luma by more than 20.
TEST_F(FilterDialogs, HistogramCountsThePreview) {
    TMPEGEncodeJob job = Project();
    TBasicColorDialog dialog(nullptr, job);
    dialog.show();
    SetCheck(dialog, "showHistogram", true);
    ASSERT_TRUE(dialog.WaitForPreview());
    const THistogram& h = dialog.Histogram()->Histogram();
    EXPECT_EQ(h.Pixels, 160 * 120);
    // A strong brightening moves the luma counts up.
    auto mean = [](const std::array<uint32_t, 256>& c) {
        double sum = 0, n = 0;
        for (int v = 0; v < 256; ++v) sum += double(v) * c[size_t(v)], n += c[size_t(v)];
        return sum / n;
    };
    const double before = mean(h.Luma);
    SetSlider(dialog, "brightness", 120);
    ASSERT_TRUE(dialog.WaitForPreview());
    EXPECT_GT(mean(dialog.Histogram()->Histogram().Luma), before + 20);
}

// Building the source-range dialog throws when the audio file is missing; reaching ADD_FAILURE
// means nothing was thrown.
TEST_F(FilterDialogs, SourceRangeRefusesAnUnavailableAudioSource) {
    TMPEGEncodeJob job = Project();
    job.Source().Audio.SourceFileName = dir_->File("missing.wav");
    try {
        MakeFilterDialog(nullptr, TFilterDialogKind::SourceRange, job);
        ADD_FAILURE() << "no error";
    } catch (const EAudioError& e) {
        EXPECT_STREQ(e.what(), "The audio source is unavailable");
    }
}

// Normalize asks for a target percentage and refuses values above 100 with an error. For 50 it
// sets volume to 0.5 * 32768 / peak, so a peak of 16384 gives 1.0.
TEST_F(FilterDialogs, NormalizeMeasuresThePeakAndSetsTheVolume) {
    TMPEGEncodeJob job = Project(false, true);
    TScriptedPrompts prompts;
    TAudioEffectsDialog dialog(nullptr, job, &prompts);
    prompts.TextAnswer = "150";
    EXPECT_FALSE(dialog.Normalize());
    ASSERT_EQ(prompts.Errors.size(), 1);
    EXPECT_EQ(prompts.Errors[0], "Volume must be given as 0-100%");
    prompts.TextAnswer = "50";
    ASSERT_TRUE(dialog.Normalize());
    const TAudioPeak peak = MeasureAudioPeak(job, nullptr);
    ASSERT_GT(peak.Peak, 0);
    EXPECT_DOUBLE_EQ(dialog.Audio().Effect.Volume, 0.5 * 32768 / double(peak.Peak));
    // The volume box shows the stored factor as a percentage.
    EXPECT_NEAR(Find<QDoubleSpinBox>(dialog, "volume")->value(), dialog.Audio().Effect.Volume * 100, 0.05);
    dialog.accept();
    EXPECT_TRUE(job.Source().Audio.Effect.Enabled);
    EXPECT_TRUE(job.Source().Audio.Effect.EnableVolume);
}

// The list opens with the job's frame-5 entry. Scene detection rebuilds it so the first entry is
// frame 0 and the table follows the list. A P entry added at frame 7 with its still-image flag set
// is kept after OK, with forced pictures on and automatic selection off.
TEST_F(FilterDialogs, SceneScanFillsTheForcedPictureList) {
    TMPEGEncodeJob job = Project();
    job.Source().Video.ForceIPict.Add().FrameNumber = 5;
    TForcedPictureDialog dialog(nullptr, job);
    ASSERT_EQ(dialog.Table()->rowCount(), 1);
    ASSERT_TRUE(dialog.DetectSceneChanges());
    ASSERT_GE(dialog.Video().ForceIPict.Count(), 1);
    EXPECT_EQ(dialog.Video().ForceIPict[0].FrameNumber, 0);
    EXPECT_EQ(dialog.Table()->rowCount(), dialog.Video().ForceIPict.Count());
    dialog.SetPosition(7);
    dialog.AddAtPosition();
    dialog.SetSelectedType(MPEGVideoEncoder_PictType_P, true);
    dialog.accept();
    const auto& v = job.Source().Video;
    EXPECT_TRUE(v.EnableForceIPict);
    EXPECT_FALSE(v.AutoForceIPict);
    bool seven = false;
    for (int i = 0; i < v.ForceIPict.Count(); ++i)
        if (v.ForceIPict[i].FrameNumber == 7) {
            seven = true;
            EXPECT_EQ(v.ForceIPict[i].PictType, MPEGVideoEncoder_PictType_P);
            EXPECT_TRUE(v.ForceIPict[i].IPStillImage);
        }
    EXPECT_TRUE(seven);
}

// With 12 frames the telecine editor has 2 * 12 - 1 = 23 positions. A typed pattern is applied
// from the current position and becomes the newest history entry.
TEST_F(FilterDialogs, TelecineEditorPatternsAnalysisAndTiming) {
    TMPEGEncodeJob job = Project();
    TScriptedPrompts prompts;
    TTelecineEditorDialog dialog(nullptr, job, &prompts);
    EXPECT_EQ(dialog.FrameCount(), 2 * 12 - 1);
    prompts.TextAnswer = "1010010100";
    dialog.SetPosition(0);
    ASSERT_TRUE(dialog.AskPattern());
    EXPECT_EQ(dialog.Editor().MarkText().substr(0, 10), "1010010100");
    EXPECT_EQ(PatternHistory().front(), "1010010100");
    EXPECT_EQ(dialog.Video().DeinterlaceEx.Count(), 10); // 4 + 4 + "101" of the 23 positions
    // The timing check returns false here and reports that it found no errors.
    EXPECT_FALSE(dialog.CheckTimingNow());
    EXPECT_EQ(prompts.Informations.back(), "No errors found.");
    // A woven position with a blend differs from the plain weave.
    dialog.SetPosition(5);
    ASSERT_TRUE(dialog.WaitForPreview());
    // At position 5 the plain weave leaves the picture as the source; marking it as a blend makes
    // it differ.
    EXPECT_EQ(Difference(dialog.LeftPicture(), dialog.RightPicture()), 0);
    SetCombo(dialog, "markType", VideoFilter_Deinterlace_Double);
    ASSERT_TRUE(dialog.WaitForPreview());
    EXPECT_GT(Difference(dialog.LeftPicture(), dialog.RightPicture()), 0);

    // Analysis must produce marks, and after OK the job keeps them with rates 4 and 5 and the edit
    // switched on.
    SetCombo(dialog, "method", kTelecineMethodCount); // the fixed 3:2 sequence
    ASSERT_TRUE(dialog.Analyze());
    EXPECT_GT(dialog.Video().DeinterlaceEx.Count(), 0);
    dialog.accept();
    const auto& v = job.Source().Video;
    EXPECT_TRUE(v.EnableDeinterlaceEx);
    EXPECT_EQ(v.DeinterlaceEx_FrameRate1, 4);
    EXPECT_EQ(v.DeinterlaceEx_FrameRate2, 5);
    EXPECT_GT(v.DeinterlaceEx.Count(), 0);
}

// ExecFilterDialog runs the dialog modally, so a timer acts on it from inside its event loop. The
// return value follows OK or Cancel, and only OK changes the job.
TEST_F(FilterDialogs, EntryPointRunsTheDialogModally) {
    // OK in the running dialog: the job takes the settings.
    TMPEGEncodeJob job = Project();
    // Fires 300 ms after the dialog starts and acts only if the active modal widget is a filter
    // dialog.
    QTimer::singleShot(300, [] {
        if (auto* d = qobject_cast<TFilterDialog*>(QApplication::activeModalWidget())) {
            d->findChild<QSpinBox*>("left")->setValue(8);
            d->accept();
        }
    });
    EXPECT_TRUE(ExecFilterDialog(nullptr, TFilterDialogKind::Crop, job));
    EXPECT_TRUE(job.Source().Video.Clipping.Enabled);
    EXPECT_EQ(job.Source().Video.Clipping.Left, 8);
    // Cancel: unchanged.
    const auto before = job.SaveToBytes(true);
    QTimer::singleShot(300, [] {
        if (auto* d = qobject_cast<TFilterDialog*>(QApplication::activeModalWidget())) {
            d->findChild<QSpinBox*>("left")->setValue(40);
            d->reject();
        }
    });
    EXPECT_FALSE(ExecFilterDialog(nullptr, TFilterDialogKind::Crop, job));
    EXPECT_EQ(job.SaveToBytes(true), before);
}

// The remaining time is elapsed milliseconds scaled by (total - done) / done. At 25 of 100 after
// 10000 ms that is 30 s, shown as 0:30, and at 10 of 100 it is 90 s, shown as 1:30. No progress,
// or all of it done, shows 0:00.
TEST(AnalysisProgress, TimeRemaining) {
    EXPECT_EQ(TimeRemainingText(0, 100, 5000), "Time remaining: 0:00");
    EXPECT_EQ(TimeRemainingText(25, 100, 10000), "Time remaining: 0:30");
    EXPECT_EQ(TimeRemainingText(10, 100, 10000), "Time remaining: 1:30");
    EXPECT_EQ(TimeRemainingText(100, 100, 10000), "Time remaining: 0:00");
}

// RunAnalysis shows a progress dialog while the work runs. Its Cancel makes the progress callback
// return false, and an exception thrown by the work comes out of RunAnalysis.
TEST(AnalysisProgress, CancelInterruptsTheWorkAndErrorsComeBack) {
    // The progress dialog's Cancel reaches the work through its callback.
    QTimer::singleShot(400, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) p->cancel();
    });
    int64_t reached = 0;
    const bool completed = RunAnalysis(nullptr, "Working", [&](const TAnalysisProgress& progress) {
        for (int64_t i = 0; i < 1000000; ++i) {
            reached = i;
            if (!progress(i, 1000000)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_FALSE(completed);
    EXPECT_LT(reached, 999999);
    EXPECT_THROW(RunAnalysis(nullptr, "Failing", [](const TAnalysisProgress&) { throw EVideoError("bad"); }),
                 EVideoError);
}

} // namespace
} // namespace larkeen::test

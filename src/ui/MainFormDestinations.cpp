// The main window's destinations other than MPEG: the AVI and wave save
// dialog and the picture-sequence file dialog, and what they leave in the
// job and in the program's settings.
#include "ui/MainForm.h"

#include "platform/Files.h"
#include "ui/AVISaveRules.h"
#include "ui/MainFormSupport.h"
#include "ui/OutputNaming.h"
#include "ui/UiPrompts.h"

namespace larkeen {

using mainform::Q;
using mainform::S;

namespace {

// The AVI and the wave dialogs share this key, so each opens in the folder where either of them
// last saved.
constexpr char kAVIFolderKey[] = "AVISaveDialog";
// The picture-sequence dialog keeps a folder of its own.
constexpr char kPictureFolderKey[] = "BMPSaveDialog";

// The folder a destination dialog starts in: the suggested name's, else
// the one last used.
TFileDialogRequest DestinationRequest(const char* caption, const char* filter, const std::string& suggested,
                                      const std::string& lastFolder, const char* ext) {
    TFileDialogRequest request;
    request.Caption = caption;
    request.Filters = ToQtFileFilters(filter);
    // For example, a suggested "D:/out/clip.avi" opens in that name's folder with "clip.avi"
    // filled in; a bare "clip.avi" has no folder, so the dialog starts in lastFolder.
    const std::string folder = ExtractFilePath(suggested);
    request.Directory = Q(folder.empty() ? lastFolder : folder);
    request.FileName = Q(ExtractFileName(suggested));
    // Given as "avi", "wav" or "bmp" by the callers below.
    request.DefaultSuffix = ext;
    return request;
}

} // namespace

bool TMainForm::ChooseDestination(TMPEGEncodeJob& job, TMPEGEncodeJob_OutputFileType type) {
    switch (type) {
    case MPEGEncodeJob_OutputFileType_MPEG:
        return ChooseMPEGDestination(job);
    case MPEGEncodeJob_OutputFileType_AVI:
        return ChooseAVIDestination(job);
    case MPEGEncodeJob_OutputFileType_WAVE:
        return ChooseWaveDestination(job);
    case MPEGEncodeJob_OutputFileType_Graphic:
        return ChoosePictureDestination(job);
    }
    // Reached only for a value outside the four cases, which counts as a cancel.
    return false;
}

bool TMainForm::ChooseAVIDestination(TMPEGEncodeJob& job) {
    TAVISaveSettings settings = AVISaveSettingsFor(job, Settings());
    // Raised before any dialog opens, so a project with neither source never shows the AVI dialog;
    // RunCommand shows the message.
    if (!settings.HasVideoSource && settings.AudioSourceFormat.empty())
        throw Exception("The project has no video or audio source to write");
    const std::string suggested =
        SuggestExportName(job.OutputConfig_AVI.OutputFileName, job.OutputFileName, "avi");
    const TFileDialogRequest request =
        DestinationRequest("Save AVI file", kAVISaveFilter, suggested, DialogFolder(kAVIFolderKey), "avi");
    // The same settings go to the dialog and then to ApplyAVISave.
    const std::optional<QString> file = prompts_->SaveAVIFile(this, request, settings);
    // A cancel leaves the job and the remembered folder as they were.
    if (!file) return false;
    // Unlike the wave case, this also receives the program's settings.
    ApplyAVISave(job, Settings(), settings, S(*file));
    RememberDialogFolder(kAVIFolderKey, S(*file));
    return true;
}

bool TMainForm::ChooseWaveDestination(TMPEGEncodeJob& job) {
    // Wave uses the AVI save dialog and its settings type; only the audio part is checked.
    TAVISaveSettings settings = WaveSaveSettingsFor(job);
    if (settings.AudioSourceFormat.empty()) throw Exception("The project has no audio source to write");
    const std::string suggested =
        SuggestExportName(job.OutputConfig_Wave.OutputFileName, job.OutputFileName, "wav");
    const TFileDialogRequest request =
        DestinationRequest("Save wave file", kWaveSaveFilter, suggested, DialogFolder(kAVIFolderKey), "wav");
    const std::optional<QString> file = prompts_->SaveAVIFile(this, request, settings);
    if (!file) return false;
    ApplyWaveSave(job, settings, S(*file));
    RememberDialogFolder(kAVIFolderKey, S(*file));
    return true;
}

bool TMainForm::ChoosePictureDestination(TMPEGEncodeJob& job) {
    const std::string suggested = SuggestPictureName(job, Settings());
    TFileDialogRequest request = DestinationRequest("Save BMP/PPM file sequence", kPictureSaveFilter,
                                                    suggested, DialogFolder(kPictureFolderKey), "bmp");
    // Preselects the filter that matches the job's current picture output.
    request.SelectedFilter = PictureFilterIndex(job);
    // A plain save dialog, not the AVI one, because its result must carry the filter index.
    const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request);
    if (!chosen) return false;
    // The filter the user ended on is passed along with the file name.
    ApplyPictureSave(job, Settings(), S(chosen->File), chosen->FilterIndex);
    RememberDialogFolder(kPictureFolderKey, S(chosen->File));
    return true;
}

} // namespace larkeen

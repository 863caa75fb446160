/*
 * Builds one sample encode job in which many settings, collections and binary properties are set
 * away from their defaults, for the save-and-reload tests. The function fills the MPEG
 * configuration, then the first source, then adds a second source, and last sets the output
 * settings. Each call returns a fresh job, so a test can change its copy without affecting any
 * other.
 */
#include "JobSamples.h"

namespace larkeen::test {

TMPEGEncodeJob MakeBusyJob() {
    TMPEGEncodeJob job;
    TMPEGConfig& c = job.MPEG;
    // The embedded quotes check that the text form escapes quote characters inside a quoted
    // string.
    c.Text = "Busy 'job'";
    // CR LF, a two-byte and a three-byte UTF-8 sequence, and 300 'd' characters test control
    // characters, non-ASCII bytes and a string far longer than one short line.
    c.Description = "Line one\r\nLine two \xC3\xA9\xE2\x82\xAC " + std::string(300, 'd');
    c.OutputStreamType = MPEG_OutputStreamType_System_VideoOnly;
    c.OutputStreamType_ReadOnly = true;
    c.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    c.Video.Width = 720;
    c.Video.Width_ReadOnly = true;
    c.Video.Height = 576;
    c.Video.FrameRate = 3;
    c.Video.AspectRatio = 3;
    c.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Manual;
    // A negative value and 1e-300 test that floating-point values keep their exact bits through
    // both file forms.
    c.Video.MVBR_Quality_P = -12.345;
    c.Video.MVBR_Quality_B = 0.1;
    c.Video.CQ_Quality = 1e-300;
    c.Video.VBVBufferSize = 229376;
    c.Video.QuantizeMatrix_Intra[5] = 99;
    c.Video.QuantizeMatrix_NonIntra[63] = 1;
    c.Video.VideoFormat = MPEGVideoFormat_PAL;
    c.Video.MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_HighCQ;
    c.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer1;
    c.Audio.SamplingFrequency = 48000;
    // The bit rate goes through the setter rather than a field, which is the same path the
    // loader's expected values use.
    c.Audio.SetBitRate(384000);
    c.Audio.CantUseMono = true;
    c.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    c.System.CommentText = "comment";

    TMPEGEncodeJob_Source& s = job.Source();
    s.Video.SourceFileName = "/media/clip one.avi";
    // The range is reset to its default first, so only the three fields set next differ from a
    // fresh range.
    s.Video.SourceRange = {};
    s.Video.SourceRange.Enabled = true;
    s.Video.SourceRange.StartTime = 1.5;
    s.Video.SourceRange.EndTime = 12.25;
    s.Video.InterlaceImage = true;
    s.Video.AspectRatio = 0xFFFFFFF0u; // the top bit set: stored as a negative number
    s.Video.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize;
    s.Video.ImageArrange.Width = 640;
    s.Video.NoiseReduction = 33;
    s.Video.Deinterlace = VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2;
    s.Video.EnableDeinterlaceEx = true;
    // 17 entries give frame numbers -5, -2, 1 and so on, including negatives, with modes 0 to 16
    // and flags alternating 0 and 1.
    for (int i = 0; i < 17; ++i)
        s.Video.DeinterlaceEx.Add({i * 3 - 5, static_cast<uint8_t>(i), static_cast<uint8_t>(i % 2)});
    s.Video.DeinterlaceEx_FrameRate1 = 1;
    s.Video.Clipping.Enabled = true;
    s.Video.Clipping.Top = 8;
    s.Video.Clipping.BottomMask = true;
    s.Video.EnableGhostReduction = true;
    // Add returns a reference to the new item, so the fields set below land inside the collection.
    auto& g = s.Video.GhostReduction.Add();
    g.Method = VideoFilter_GhostReduction_Method_Lum;
    g.Offset = -7;
    g.Scale = 300;
    g.UniqueID = 70000;
    // A second ghost item differs from the default only in being disabled.
    s.Video.GhostReduction.Add().Enabled = false;
    s.Video.ColorCorrection.Enabled = true;
    s.Video.ColorCorrection.Gamma = -40;
    s.Video.ColorCorrection.EnableCustom = true;
    auto& cc = s.Video.ColorCorrection.Customs.Add();
    cc.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Filter;
    cc.Method = VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D;
    cc.SetParam(4, 255);
    s.Video.EnableForceIPict = true;
    auto& f1 = s.Video.ForceIPict.Add();
    f1.FrameNumber = 100;
    auto& f2 = s.Video.ForceIPict.Add();
    f2.FrameNumber = 250;
    f2.ForcePictType = false;
    f2.PictType = MPEGVideoEncoder_PictType_B;
    f2.BitRate = 4000000;
    f2.BitRateType = MPEGVideoEncoder_RateControlMode_CQ;
    f2.IPStillImage = true;
    f2.FrameQuality = 77.5;
    f2.ForceQuantizeMatrix = true;
    f2.QuantizeMatrix_Intra.fill(8);
    f2.QuantizeMatrix_NonIntra.fill(16);
    s.Video.AutoForceIPict = false;
    s.Video.Enable32Pulldown = true;
    s.Audio.SourceFileName = "mux:///media/movie.mpg";
    s.Audio.Effect.EnableVolume = true;
    s.Audio.Effect.Volume = 0.75;
    s.Audio.Effect.FadeOutTime = 2500;

    // A second source makes the source list hold two items, which the round-trip tests count.
    auto& second = job.SourceList.Add();
    second.Video.SourceFileName = "second.avi";

    job.OutputFileName = "/out/busy.mpg";
    job.OutputFileType = MPEGEncodeJob_OutputFileType_Graphic;
    job.OutputConfig_AVI.OutputFileName = "/out/busy.avi";
    job.OutputConfig_AVI.EnableVideo = true;
    job.OutputConfig_AVI.VideoCodecHandler = 0x58564944; // DIVX
    job.OutputConfig_AVI.VideoCodecConfig = {1, 2, 3, 4, 5};
    job.OutputConfig_AVI.AudioFormat = std::vector<uint8_t>(18, 0x11);
    job.OutputConfig_AVI.InterleaveFrames = -1;
    job.OutputConfig_Wave.OutputFileName = "/out/busy.wav";
    job.OutputConfig_Wave.Format = {9, 8, 7};
    job.OutputConfig_Graphic.OutputType = MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM;
    job.OutputConfig_Graphic.OutputFileName = "/out/frame0100.ppm";
    return job;
}

} // namespace larkeen::test

/* Corvex reader-plugin interface: the records, function types and entry points
 * shared by the program and its reader plugins (built-in or shared objects).
 *
 * This header is plain C as well as C++; plugin authors include it as is.
 *
 * Conventions on Linux:
 * - A plugin is a shared object whose file name ends in ".cxp". It exports the
 *   C functions cxGetPluginInfo and cxGetPluginFunc (required) and
 *   cxGetPluginFuncEx (optional), with the platform's plain C calling
 *   convention. Build it with -fPIC -shared and, when using
 *   -fvisibility=hidden, mark the entry points with CX_EXPORT.
 * - The program takes the plugins listed in the file "plugins.ini" of the
 *   user's configuration folder ($XDG_CONFIG_HOME/larkeen/, by default
 *   ~/.config/larkeen/), then every "*.cxp" in the folder "plugins" beside its
 *   executable and in "../lib/larkeen/plugins" relative to the executable's
 *   folder; a file found twice is listed once. The list file:
 *
 *       [CXPlugin]
 *       myreader = /opt/readers/myreader.cxp
 *
 *   One "name = path" line per plugin; the name is only a label. Relative
 *   paths are taken from the configuration folder.
 * - Records keep the classic field order with the platform's natural
 *   alignment (no packing), little-endian, and begin with their size, set by
 *   the caller before the call. Pointer fields are pointer-sized, so on 64-bit
 *   systems the records that hold pointers or 64-bit numbers are larger than
 *   on 32-bit ones: use the kCX_*Size constants, never literal numbers. (On
 *   32-bit x86 the layouts are the classic packed ones byte for byte.)
 * - Every function returns kCX_S_OK (0) on success and kCX_E_FAIL on any
 *   failure, including a wrong size field, a null pointer or a stream type the
 *   file lacks. No C++ exception may leave a plugin function.
 * - A file handle is an opaque pointer-sized value; 0 is never a valid handle.
 * - File names are passed as zero-terminated strings in the file system's
 *   encoding (UTF-8 on usual systems).
 * - Strings in TCX_PluginInfo should be zero-terminated; the program never
 *   reads beyond the field's 256 bytes either way.
 */
#ifndef LARKEEN_SOURCE_CXPLUGIN_H
#define LARKEEN_SOURCE_CXPLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define CX_EXPORT __attribute__((visibility("default")))
#else
#define CX_EXPORT
#endif

/* Results. */
typedef int32_t TCX_Result;
#define kCX_S_OK ((TCX_Result)0)
#define kCX_E_FAIL ((TCX_Result)0x80004005u)

/* Stream types, also the bits of the stream-type and stream-flag fields. */
enum { kCX_StreamType_Video = 1, kCX_StreamType_Audio = 2, kCX_StreamType_Both = 3 };

/* Interface and plugin versions the program's own readers write. */
enum { kCX_InterfaceVersion = 2, kCX_PluginVersion = 1 };

/* Lengths of the text fields of TCX_PluginInfo. */
enum { kCX_PluginNameLength = 256, kCX_FileTypeLength = 256 };

/* Indexes understood by a cxGetPluginFuncEx-style function. The program
 * asks for kCX_FuncEx_ReadDataEx and kCX_FuncEx_GetLoss (both optional); the
 * built-in readers answer the others too. */
#define kCX_FuncEx_ReadDataEx 7u
#define kCX_FuncEx_GetLoss 0x80000100u
#define kCX_FuncEx_GetPluginInfo 0x80000000u
#define kCX_FuncEx_GetPluginFunc 0x80000001u
#define kCX_FuncEx_OpenFile 0x80000002u
#define kCX_FuncEx_CloseFile 0x80000003u
#define kCX_FuncEx_GetFileInfo 0x80000004u
#define kCX_FuncEx_GetStreamInfo 0x80000005u
#define kCX_FuncEx_ReadData 0x80000006u

/* Defaults of the TCX_ReadOption words a caller leaves out. */
#define kCX_ReadOption_Default1 0xFFFFFFFFu
#define kCX_ReadOption_Default2 0u
#define kCX_ReadOption_Default3 0u

/* Entry-point names. */
#define kCX_EntryGetPluginInfo "cxGetPluginInfo"
#define kCX_EntryGetPluginFunc "cxGetPluginFunc"
#define kCX_EntryGetPluginFuncEx "cxGetPluginFuncEx"

typedef uintptr_t TCX_Handle;

/* Filled by the info function. Size: kCX_PluginInfoSize, exactly. */
typedef struct TCX_PluginInfo {
    uint32_t Size;
    uint32_t InterfaceVersion; /* not read by the program */
    uint32_t PluginVersion;    /* not read by the program */
    uint32_t StreamTypes;      /* kCX_StreamType_* bits: 1, 2 or 3 */
    char PluginName[kCX_PluginNameLength];
    /* Dialog-filter form: "description|pattern[|description|pattern...]",
     * several patterns of one entry separated by ";". */
    char FileType[kCX_FileTypeLength];
} TCX_PluginInfo;

/* Filled by GetFileInfo: stream flags, bit 0 video, bit 1 audio. */
typedef struct TCX_FileInfo {
    uint32_t Size;
    uint32_t StreamFlags;
} TCX_FileInfo;

/* Stream description; the meaning of some fields depends on the stream type. */
typedef struct TCX_StreamInfo {
    uint32_t Size;
    uint64_t Length; /* frames (video) or sample frames (audio) */
    uint32_t Rate;   /* video: frames per second = Rate / Scale; audio: samples per second */
    uint32_t Scale;  /* audio: 1 */
    union {
        uint32_t Width;
        uint32_t Channels;
    };
    union {
        uint32_t Height;
        uint32_t BitsPerSample;
    };
    union {
        uint32_t BitCount; /* video: always 24 */
        uint32_t BlockAlign;
    };
} TCX_StreamInfo;

/* One video frame as 24-bit blue-green-red pixels, Width * 3 bytes a row.
 * Row r starts at Buffer + r * Pitch, so a negative pitch is bottom-up. A
 * plugin refuses a Size above kCX_ReadVideoSize. */
typedef struct TCX_ReadVideo {
    uint32_t Size;
    int64_t Frame; /* 0-based */
    void* Buffer;  /* top row */
    int32_t Pitch;
} TCX_ReadVideo;

/* Sample frames of the stream's PCM format. A plugin refuses a Size above
 * kCX_ReadAudioSize. */
typedef struct TCX_ReadAudio {
    uint32_t Size;
    int64_t Start;       /* first sample frame */
    uint32_t Count;      /* sample frames wanted */
    uint32_t Read;       /* sample frames delivered, written by the plugin */
    uint32_t BufferSize; /* bytes */
    void* Buffer;
} TCX_ReadAudio;

/* Options of the extended read. Words beyond a smaller Size take the
 * kCX_ReadOption_Default* values. */
typedef struct TCX_ReadOption {
    uint32_t Size;
    uint32_t Option1;
    uint32_t Option2;
    uint32_t Option3;
} TCX_ReadOption;

typedef TCX_Result (*TCX_OpenFileProc)(const char* fileName, TCX_Handle* handle);
typedef TCX_Result (*TCX_CloseFileProc)(TCX_Handle handle);
typedef TCX_Result (*TCX_GetFileInfoProc)(TCX_Handle handle, TCX_FileInfo* info);
typedef TCX_Result (*TCX_GetStreamInfoProc)(TCX_Handle handle, int32_t streamType, TCX_StreamInfo* info);
/* request: TCX_ReadVideo or TCX_ReadAudio, by stream type */
typedef TCX_Result (*TCX_ReadDataProc)(TCX_Handle handle, int32_t streamType, void* request);
typedef TCX_Result (*TCX_ReadDataExProc)(TCX_Handle handle, int32_t streamType, void* request,
                                         TCX_ReadOption* option);

/* Length of the text of a TCX_Loss, with its terminating zero. */
enum { kCX_LossTextLength = 512 };

/* Something of a file the reader cannot deliver although the file promises
 * it: a header that counts more frames than the file holds, a stream that
 * cannot be decoded, packets the decoder refused. Text says what was
 * expected and what is delivered, without the file name (the program adds
 * it), e.g. "the header promises 60 frames, 30 can be read". */
typedef struct TCX_Loss {
    uint32_t Size;
    int32_t StreamType; /* kCX_StreamType_Video or kCX_StreamType_Audio */
    char Text[kCX_LossTextLength];
} TCX_Loss;

/* Loss number `index` (from 0) of an open file, as far as the reads so far
 * have found; kCX_E_FAIL when there is no such loss. The program asks again
 * after reading, so losses found while decoding count too. */
typedef TCX_Result (*TCX_GetLossProc)(TCX_Handle handle, uint32_t index, TCX_Loss* loss);

/* Filled by the function-table function. Size: kCX_PluginFuncSize, exactly;
 * all five functions must be present. */
typedef struct TCX_PluginFunc {
    uint32_t Size;
    TCX_OpenFileProc OpenFile;
    TCX_CloseFileProc CloseFile;
    TCX_GetFileInfoProc GetFileInfo;
    TCX_GetStreamInfoProc GetStreamInfo;
    TCX_ReadDataProc ReadData;
} TCX_PluginFunc;

/* Any function, as handed out by cxGetPluginFuncEx; cast to the right type. */
typedef void (*TCX_Proc)(void);

typedef TCX_Result (*TCX_GetPluginInfoProc)(TCX_PluginInfo* info);
typedef TCX_Result (*TCX_GetPluginFuncProc)(TCX_PluginFunc* func);
/* Returns the function for the index, or null. */
typedef TCX_Proc (*TCX_GetPluginFuncExProc)(uint32_t index);

/* A reader built into the program, registered with the plugin manager. */
typedef struct TCX_PluginClass {
    TCX_GetPluginInfoProc GetPluginInfo;
    TCX_GetPluginFuncProc GetPluginFunc;
    TCX_GetPluginFuncExProc GetPluginFuncEx; /* may be null */
    uint8_t DisabledByDefault;               /* non-zero: starts disabled */
    int32_t DefaultPriority;
    const char* KeyName; /* static text, e.g. "AVI" */
} TCX_PluginClass;

#if UINTPTR_MAX > 0xFFFFFFFFu
enum {
    kCX_PluginInfoSize = 528,
    kCX_PluginFuncSize = 48, /* size, padding, 5 pointers */
    kCX_FileInfoSize = 8,
    kCX_StreamInfoSize = 40, /* size, padding, 64-bit length at 8, 5 words, padding */
    kCX_ReadVideoSize = 32,  /* size, padding, frame at 8, buffer at 16, pitch at 24, padding */
    kCX_ReadAudioSize = 40,  /* size, padding, start at 8, 3 words, padding, buffer at 32 */
    kCX_ReadOptionSize = 16,
    kCX_PluginClassSize = 40,
    kCX_LossSize = 520
};
#else
enum {
    kCX_PluginInfoSize = 528,
    kCX_PluginFuncSize = 24,
    kCX_FileInfoSize = 8,
    kCX_StreamInfoSize = 32,
    kCX_ReadVideoSize = 20,
    kCX_ReadAudioSize = 28,
    kCX_ReadOptionSize = 16,
    kCX_PluginClassSize = 24,
    kCX_LossSize = 520
};
#endif

/* The entry points a plugin shared object exports. */
CX_EXPORT TCX_Result cxGetPluginInfo(TCX_PluginInfo* info);
CX_EXPORT TCX_Result cxGetPluginFunc(TCX_PluginFunc* func);
CX_EXPORT TCX_Proc cxGetPluginFuncEx(uint32_t index);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus)
static_assert(sizeof(TCX_PluginInfo) == kCX_PluginInfoSize, "TCX_PluginInfo layout");
static_assert(sizeof(TCX_PluginFunc) == kCX_PluginFuncSize, "TCX_PluginFunc layout");
static_assert(sizeof(TCX_FileInfo) == kCX_FileInfoSize, "TCX_FileInfo layout");
static_assert(sizeof(TCX_StreamInfo) == kCX_StreamInfoSize, "TCX_StreamInfo layout");
static_assert(sizeof(TCX_ReadVideo) == kCX_ReadVideoSize, "TCX_ReadVideo layout");
static_assert(sizeof(TCX_ReadAudio) == kCX_ReadAudioSize, "TCX_ReadAudio layout");
static_assert(sizeof(TCX_ReadOption) == kCX_ReadOptionSize, "TCX_ReadOption layout");
static_assert(sizeof(TCX_PluginClass) == kCX_PluginClassSize, "TCX_PluginClass layout");
static_assert(sizeof(TCX_Loss) == kCX_LossSize, "TCX_Loss layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TCX_PluginInfo) == kCX_PluginInfoSize, "TCX_PluginInfo layout");
_Static_assert(sizeof(TCX_PluginFunc) == kCX_PluginFuncSize, "TCX_PluginFunc layout");
_Static_assert(sizeof(TCX_FileInfo) == kCX_FileInfoSize, "TCX_FileInfo layout");
_Static_assert(sizeof(TCX_StreamInfo) == kCX_StreamInfoSize, "TCX_StreamInfo layout");
_Static_assert(sizeof(TCX_ReadVideo) == kCX_ReadVideoSize, "TCX_ReadVideo layout");
_Static_assert(sizeof(TCX_ReadAudio) == kCX_ReadAudioSize, "TCX_ReadAudio layout");
_Static_assert(sizeof(TCX_ReadOption) == kCX_ReadOptionSize, "TCX_ReadOption layout");
_Static_assert(sizeof(TCX_PluginClass) == kCX_PluginClassSize, "TCX_PluginClass layout");
_Static_assert(sizeof(TCX_Loss) == kCX_LossSize, "TCX_Loss layout");
#endif

#endif /* LARKEEN_SOURCE_CXPLUGIN_H */

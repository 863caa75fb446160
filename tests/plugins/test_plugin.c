/* A reader plugin for the plugin-manager tests, built in several variants:
 *   TP_NAME, TP_FILETYPE   info texts
 *   TP_STREAMS             stream types it supports and reports for every file
 *   TP_TAG                 written as the video width, to tell variants apart
 *   TP_NO_FUNC             leaves out cxGetPluginFunc
 *   TP_FAIL_INFO           the info call fails
 *   TP_BAD_INFO_SIZE       the info call claims a record far larger than asked for
 * It opens any existing file. A video frame is filled with the low byte of its
 * number, or with the second option word when read through ReadDataEx. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/plugin/CXPlugin.h"

#ifndef TP_NAME
#define TP_NAME "Test reader"
#endif
#ifndef TP_FILETYPE
#define TP_FILETYPE "Test file (*.tst)|*.tst"
#endif
#ifndef TP_STREAMS
#define TP_STREAMS 3
#endif
#ifndef TP_TAG
#define TP_TAG 1
#endif

/* The width is the variant tag, so the width a host reads from GetStreamInfo tells which build it
   loaded. Each row holds kWidth*3 bytes. */
enum { kWidth = TP_TAG, kHeight = 2, kFrames = 10 };

typedef struct Handle {
    int magic;
} Handle;

/* OpenFile sets this marker and CloseFile clears it. FromHandle returns NULL for a null handle or
   one without the marker. */
static const int kMagic = 0x54535450;

static Handle* FromHandle(TCX_Handle h) {
    Handle* p = (Handle*)h;
    return p && p->magic == kMagic ? p : NULL;
}

/* With TP_FAIL_INFO this always fails. Otherwise the caller's Size must equal kCX_PluginInfoSize
   exactly, and snprintf cuts the name and file-type texts to their fields. */
CX_EXPORT TCX_Result cxGetPluginInfo(TCX_PluginInfo* info) {
#ifdef TP_FAIL_INFO
    (void)info;
    return kCX_E_FAIL;
#else
    if (!info || info->Size != kCX_PluginInfoSize) return kCX_E_FAIL;
    info->InterfaceVersion = kCX_InterfaceVersion;
    info->PluginVersion = kCX_PluginVersion;
    info->StreamTypes = TP_STREAMS;
    snprintf(info->PluginName, sizeof info->PluginName, "%s", TP_NAME);
    snprintf(info->FileType, sizeof info->FileType, "%s", TP_FILETYPE);
#ifdef TP_BAD_INFO_SIZE
    /* Size is overwritten only after every field is filled, so the host gets a valid record that
       claims 100000 bytes. */
    info->Size = 100000;
#endif
    return kCX_S_OK;
#endif
}

/* The file is opened only to prove it exists and is closed at once. The handle carries nothing but
   the marker, so every file reports the same streams. */
static TCX_Result OpenFile(const char* fileName, TCX_Handle* handle) {
    FILE* f;
    Handle* h;
    if (!fileName || !handle) return kCX_E_FAIL;
    f = fopen(fileName, "rb");
    if (!f) return kCX_E_FAIL;
    fclose(f);
    h = (Handle*)malloc(sizeof *h);
    if (!h) return kCX_E_FAIL;
    h->magic = kMagic;
    *handle = (TCX_Handle)h;
    return kCX_S_OK;
}

static TCX_Result CloseFile(TCX_Handle handle) {
    Handle* h = FromHandle(handle);
    if (!h) return kCX_E_FAIL;
    h->magic = 0;
    free(h);
    return kCX_S_OK;
}

static TCX_Result GetFileInfo(TCX_Handle handle, TCX_FileInfo* info) {
    if (!FromHandle(handle) || !info || info->Size != kCX_FileInfoSize) return kCX_E_FAIL;
    info->StreamFlags = TP_STREAMS;
    return kCX_S_OK;
}

static TCX_Result GetStreamInfo(TCX_Handle handle, int32_t streamType, TCX_StreamInfo* info) {
    if (!FromHandle(handle) || !info || info->Size != kCX_StreamInfoSize) return kCX_E_FAIL;
    /* The type must be one of the TP_STREAMS bits. A bit that is neither video nor audio is still
       refused below. */
    if (!(streamType & TP_STREAMS)) return kCX_E_FAIL;
    if (streamType == kCX_StreamType_Video) {
        info->Length = kFrames;
        info->Rate = 25;
        info->Scale = 1;
        info->Width = kWidth;
        info->Height = kHeight;
        info->BitCount = 24;
    } else if (streamType == kCX_StreamType_Audio) {
        /* Audio is one second long: 44100 sample frames at 44100 per second, with 2 channels of 16
           bits giving 4 bytes per block. */
        info->Length = 44100;
        info->Rate = 44100;
        info->Scale = 1;
        info->Channels = 2;
        info->BitsPerSample = 16;
        info->BlockAlign = 4;
    } else {
        return kCX_E_FAIL;
    }
    return kCX_S_OK;
}

/* This is the shared body of ReadData and ReadDataEx. When useFrame is set it fills with the frame
   number's low byte; otherwise it fills with value. It also fails in builds whose TP_STREAMS lacks
   bit 1. */
static TCX_Result FillVideo(TCX_Handle handle, int32_t streamType, void* request, int value, int useFrame) {
    TCX_ReadVideo* r = (TCX_ReadVideo*)request;
    int row;
    if (!FromHandle(handle) || streamType != kCX_StreamType_Video || !(TP_STREAMS & 1) || !r)
        return kCX_E_FAIL;
    /* A request record larger than the plugin knows is refused, but a smaller one passes. Frames
       run from 0 to 9. */
    if (r->Size > kCX_ReadVideoSize || !r->Buffer || r->Frame < 0 || r->Frame >= kFrames) return kCX_E_FAIL;
    /* Only kWidth*3 bytes per row are written, at Pitch steps. Any padding beyond them in the
       caller's buffer is left as it was. */
    for (row = 0; row < kHeight; ++row)
        memset((char*)r->Buffer + (ptrdiff_t)row * r->Pitch, useFrame ? (int)(r->Frame & 0xFF) : value,
               kWidth * 3);
    return kCX_S_OK;
}

static TCX_Result ReadData(TCX_Handle handle, int32_t streamType, void* request) {
    return FillVideo(handle, streamType, request, 0, 1);
}

static TCX_Result ReadDataEx(TCX_Handle handle, int32_t streamType, void* request, TCX_ReadOption* option) {
    uint32_t word2 = kCX_ReadOption_Default2;
    if (!option) return kCX_E_FAIL;
    /* Option2 is read only from records of at least 12 bytes. A shorter option record uses
       kCX_ReadOption_Default2, and only its low byte becomes the fill. */
    if (option->Size >= 12) word2 = option->Option2;
    return FillVideo(handle, streamType, request, (int)(word2 & 0xFF), 0);
}

#ifndef TP_NO_FUNC
/* The plain table offers five functions. ReadDataEx can be reached only through cxGetPluginFuncEx,
   which stays exported even when TP_NO_FUNC removes this one. */
CX_EXPORT TCX_Result cxGetPluginFunc(TCX_PluginFunc* func) {
    if (!func || func->Size != kCX_PluginFuncSize) return kCX_E_FAIL;
    func->OpenFile = OpenFile;
    func->CloseFile = CloseFile;
    func->GetFileInfo = GetFileInfo;
    func->GetStreamInfo = GetStreamInfo;
    func->ReadData = ReadData;
    return kCX_S_OK;
}
#endif

/* Any index not listed returns NULL, which is how a host learns that an extended function is
   absent. */
CX_EXPORT TCX_Proc cxGetPluginFuncEx(uint32_t index) {
    switch (index) {
    case kCX_FuncEx_ReadDataEx:
        return (TCX_Proc)ReadDataEx;
    case kCX_FuncEx_OpenFile:
        return (TCX_Proc)OpenFile;
    case kCX_FuncEx_CloseFile:
        return (TCX_Proc)CloseFile;
    case kCX_FuncEx_GetFileInfo:
        return (TCX_Proc)GetFileInfo;
    case kCX_FuncEx_GetStreamInfo:
        return (TCX_Proc)GetStreamInfo;
    case kCX_FuncEx_ReadData:
        return (TCX_Proc)ReadData;
    default:
        return NULL;
    }
}

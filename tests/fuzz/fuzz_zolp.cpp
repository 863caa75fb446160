// The network-encode message parser on arbitrary bytes: the input arrives on
// a connected socket pair as if a peer had sent it, and one end reads and
// dispatches message after message (header check, length cap, results,
// keep-alives) and decodes the requests as the server does (login, stream
// records with the parameter checks, picture and sample headers). The input
// also goes through the access-list parser line by line.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "app/persist/Extended80.h"
#include "network/NetworkEncode_Base.h"
#include "network/ZOLPAccessList.h"

using namespace larkeen;

namespace {

// Decodes requests the way the encode server does, without encoders.
class TFuzzEnd : public TNetworkEncode_TCPIPClient {
public:
    explicit TFuzzEnd(int fd) {
        Adopt(fd);
        SendTimeout = 50;
        ReceiveTimeout = 50;
    }

protected:
    void DispatchMessage(const TZOLPHeader& h) override {
        switch (h.Type) {
        case ZOLP_Login: {
            const std::vector<uint8_t> p = ReadPayload(h, kZOLPLoginSize);
            const TZOLPLogin login = DecodeZOLPLogin(p.data(), p.size());
            ZOLPAccessAllowed({kZOLPDefaultAccessEntry}, login.User, login.Password, 0x7F000001);
            return;
        }
        case ZOLP_OpenStream: {
            const std::vector<uint8_t> p = ReadPayload(h, kZOLPMaxRequestLength);
            TZOLPReader r(p);
            r.U16();
            if (r.U16() == ZOLPStream_Video && r.Left() == VideoEncoderParamsSize) {
                TMPEGVideoEncoderParams params = ReadVideoEncoderParams(r.Here());
                try {
                    CheckParams(params);
                } catch (const Exception&) {
                }
            }
            return;
        }
        case ZOLP_AnalysisPicture:
        case ZOLP_EncodeData: {
            const std::vector<uint8_t> p = ReadPayload(h, kZOLPMaxRequestLength);
            TZOLPReader r(p);
            const TZOLPDataPrefix prefix = DecodeZOLPDataPrefix(p.data(), p.size());
            r.Bytes(kZOLPDataPrefixSize);
            const uint8_t* header = r.Bytes(prefix.HeaderLength);
            if (prefix.HeaderLength == kZOLPPictureHeaderSize) {
                const TZOLPPictureHeader picture = DecodeZOLPPictureHeader(header, prefix.HeaderLength);
                ExtendedToDouble(picture.FrameRate);
            } else {
                DecodeZOLPSampleHeader(header, prefix.HeaderLength);
            }
            return;
        }
        case ZOLP_GetParam: {
            const std::vector<uint8_t> p = ReadPayload(h, 64);
            DecodeZOLPOutputFormat(p.data(), p.size());
            return;
        }
        default:
            TNetworkEncode_TCPIPClient::DispatchMessage(h);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0; // the socket buffers must hold it all
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t from = 0; from <= text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        ParseZOLPAccessEntry(text.substr(from, end - from));
        from = end + 1;
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    int size64 = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size64, sizeof size64);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size64, sizeof size64);
    {
        TFuzzEnd reader(fds[0]);
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
        try {
            while (reader.Connected()) {
                if (!reader.WaitReadable(50)) break;
                const TZOLPHeaderBytes header = reader.ReadHeader();
                try {
                    reader.Dispatch(header);
                } catch (const EZOLPResultError& e) {
                    reader.SendResultText(e.Sequence, e.Code, e.what());
                }
            }
        } catch (const Exception&) {
        }
    }
    ::close(fds[1]);
    return 0;
}

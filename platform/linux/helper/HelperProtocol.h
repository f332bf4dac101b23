#pragma once
// What the window and the privileged helper (tools/fanotify-helper) say to each other, both ways in
// frames: a length (4 bytes, little-endian) counting what follows, a type byte, then the body, whose
// strings are each a length and the bytes. Nothing is told by a separator, so a name with a line
// break or bytes that are no UTF-8 stays one string of one record; every length is checked against
// what is left of the frame and against MaxFrame before anything is taken from it.
//
// Window to helper: one Request (the subfolder switch, the filter mask) carrying the watched folder
// as a descriptor the window opened with its own rights (SCM_RIGHTS), later Options frames for a
// narrower switch or mask; closing its end tells the helper to end. Helper to window: Refusal (a
// ProgramsUnnamed reason and a message, then it ends) or Ready, then Record frames.

#include "platform/ChangeRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HelperProtocol {

// The largest frame either side writes or accepts (its type byte and body).
constexpr std::size_t MaxFrame = 1 << 20;
// The filter mask's documented bits (0x001 file names ... 0x040 creation time, 0x100 security).
constexpr std::uint32_t DocumentedMask = 0x17F;

enum class FrameType : std::uint8_t {
    Request = 'Q',
    Options = 'O',
    Ready = 'R',
    Refusal = 'X',
    Record = 'C',
};

struct Frame {
    FrameType type;
    std::string body;
};

// The folder is not named: it comes as the descriptor sent with the request's bytes.
struct Request {
    bool subTree = true;
    std::uint32_t mask = 0;
};

struct Options {
    bool subTree = true;
    std::uint32_t mask = 0;
};

struct Refusal {
    ProgramsUnnamed reason = ProgramsUnnamed::Failed;
    std::string message;
};

// Whole frames, ready to write.
std::string requestFrame(const Request& request);
std::string optionsFrame(const Options& options);
std::string readyFrame(std::uint64_t foldersWatched);
std::string refusalFrame(const Refusal& refusal);
// A record whose strings would not fit one frame is sent as an overflow of the watched folder: the
// change is lost rather than cut.
std::string recordFrame(const ChangeRecord& record);

// Splits a byte stream into frames. Broken once a length is out of bounds; nothing is taken after
// that, since the stream can no longer be trusted to be in step.
class FrameReader {
public:
    void feed(const char* data, std::size_t size);
    // The next whole frame, if one has arrived.
    std::optional<Frame> next();
    bool broken() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    // Bytes of a frame begun but not ended.
    bool midFrame() const { return m_pos < m_buffer.size(); }

private:
    std::string m_buffer;
    std::size_t m_pos = 0;
    std::string m_error;
};

// The bodies read back. Each returns nothing and sets error when the body is not what its type
// says: a length past its end, bytes left over, a value out of range. Requests are checked only
// for their form here; the folder itself is the helper's to look at.
std::optional<Request> parseRequest(std::string_view body, std::string& error);
std::optional<Options> parseOptions(std::string_view body, std::string& error);
std::optional<std::uint64_t> parseReady(std::string_view body, std::string& error);
std::optional<Refusal> parseRefusal(std::string_view body, std::string& error);
// The record's generation is left 0: the window sets its own.
std::optional<ChangeRecord> parseRecord(std::string_view body, std::string& error);

// Whether switch and mask are what a request may carry; else error says why.
bool checkOptions(const Options& options, std::string& error);

// Sends all of `bytes` on the stream socket, with the descriptor `fd` on their first byte (a
// blocking socket). False with errno set.
bool sendWithDescriptor(int socket, const std::string& bytes, int fd);

// One read from the stream socket into `reader`; descriptors that came with the bytes are added to
// `fds` (close-on-exec, the caller's to close), and `cut` is set when the kernel had more than fit.
// The bytes read, 0 at the end of the stream, -1 with errno set.
long receiveWithDescriptors(int socket, FrameReader& reader, std::vector<int>& fds, bool& cut);

} // namespace HelperProtocol

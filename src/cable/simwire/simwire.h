// simwire: the simulated serial cable between the virtual PC and a device.
// Messages are type:u8, length:u8, payload[length]; numbers little-endian.
// The codec knows nothing of sockets; socket.h opens the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simwire {

enum MsgType : uint8_t { kHello = 0x00, kLine = 0x01, kData = 0x02, kPins = 0x03 };

inline constexpr char kHelloText[] = "simwire/1";

// Output lines of the PC side.
inline constexpr uint8_t kPinDtr = 0x01, kPinRts = 0x02;
// Output lines of the device side.
inline constexpr uint8_t kPinCts = 0x01, kPinDsr = 0x02, kPinRi = 0x04, kPinDcd = 0x08;

struct Line {
    uint32_t baud = 9600;
    uint8_t dataBits = 8;   // 5..8
    char parity = 'N';      // 'N', 'E', 'O', 'M', 'S'
    uint8_t stopBits = 1;   // 1, 2
    bool operator==(const Line&) const = default;
};

struct Message {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

void AppendHello(std::vector<uint8_t>& out);
void AppendLine(std::vector<uint8_t>& out, const Line& line);
// Splits into DATA messages of at most 255 bytes; nothing for count 0.
void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t count);
void AppendPins(std::vector<uint8_t>& out, uint8_t pins);

// Reassembles messages from a byte stream, whatever the read boundaries.
class Decoder {
public:
    void Feed(const uint8_t* data, size_t count);
    // Takes the next complete message; false when none is complete yet.
    bool Next(Message& message);
    size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

bool IsHello(const Message& m);
bool ParseLine(const Message& m, Line& line); // false on a malformed LINE
bool ParsePins(const Message& m, uint8_t& pins);

// How a character sent with `sender` settings arrives at a receiver set to `receiver`.
enum class Reception {
    Intact,        // rate within 3 % and framing equal
    FramingError,  // rate right, framing different: value intact, parity/framing error
    Garbled,       // rate wrong: undefined value with a framing error
};
Reception Receive(const Line& sender, const Line& receiver);

// Line time of one character: 1 start bit, data bits, parity bit, stop bits.
uint64_t CharNanos(const Line& line);
unsigned CharBits(const Line& line);

std::string Describe(const Line& line); // "115200 8E1"
// The line of a rate and a framing written as Describe writes it (data bits, parity, stop bits:
// "8E1"); the framing must have those three characters.
Line LineOf(uint32_t baud, const std::string& framing);

} // namespace simwire

#include "decode.h"

#include <cstdio>
#include <cstring>

#include "consoleformat/json.h"
#include "consoleformat/traceformat.h"

namespace tracedump {
namespace {

// Two bytes of identifier and two of payload length, both low byte first.
constexpr size_t kHeadSize = 4;

// b holds a space, two digits and the NUL; the first byte gets no space, so 0A FF gives "0A FF".
std::string Hex(const uint8_t* bytes, size_t size) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

// Cuts the text at 511 characters, so payload dumps of unbounded length are appended by the
// callers and not passed through here.
std::string Printf(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Reads n bytes, at most 8, low byte first: 34 12 gives 0x1234.
uint64_t Le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// One record at bytes[0..size): identifier, group, meaning and values.
std::string RecordLine(uint16_t id, const uint8_t* payload, size_t size) {
    const std::string head = Printf("%04X [%02X] ", id, id >> 8);
    const TracePoint* point = FindTracePoint(id);
    if (!point) return head + Printf("unknown trace point, %zu bytes: ", size) + Hex(payload, size);
    // A level 0 point is listed as raw hex; its format is not consulted.
    if (point->level == 0) return head + point->meaning + ": " + Hex(payload, size);
    std::string values;
    // After a failure values may hold the fields that did fit; they are dropped and the whole
    // payload is shown in hex.
    if (!DecodePayload(point->format, payload, size, values))
        return head + point->meaning + Printf(": damaged record (payload does not fit \"%s\"): ", point->format) +
               Hex(payload, size);
    return head + point->meaning + (values.empty() ? "" : ":" + values);
}

// The same record as a JSON object.
std::string RecordJson(size_t offset, uint16_t id, const uint8_t* payload, size_t size) {
    JsonObject o;
    o.Add("offset", static_cast<int64_t>(offset));
    o.Add("id", Printf("%04X", id));
    o.Add("group", id >> 8);
    const TracePoint* point = FindTracePoint(id);
    if (!point) return o.Add("unknown", true).Add("bytes", Hex(payload, size)).Text();
    o.Add("meaning", point->meaning);
    if (point->level == 0) return o.Add("bytes", Hex(payload, size)).Text();
    std::string items;
    if (!DecodePayloadJson(point->format, payload, size, items))
        return o.Add("damaged", true).Add("bytes", Hex(payload, size)).Text();
    return o.AddRaw("values", "[" + items + "]").Text();
}

std::string CutJson(size_t offset, const char* what, size_t got, size_t wanted) {
    JsonObject o;
    o.Add("offset", static_cast<int64_t>(offset)).Add("cut", what);
    if (wanted) o.Add("got", static_cast<int64_t>(got)).Add("wanted", static_cast<int64_t>(wanted));
    return o.Text();
}

const char* EmvMeaning(uint8_t code) {
    switch (code) {
    case kEmvStart: return "EMV start";
    case kEmvImageNamed: return "EMV image named";
    case kEmvSoftwareChosen: return "EMV update software chosen";
    case kEmvMark20: return "EMV mark 20";
    case kEmvMark21: return "EMV mark 21";
    case kEmvStatistics: return "EMV blocks sent, failed";
    case kEmvEnd: return "EMV end, failed";
    default: return nullptr;
    }
}

// The length byte an EMV record of this code carries; 0 for no such code.
uint8_t EmvLength(uint8_t code) {
    // The length counts itself and the code but not the check byte behind them: 6 leaves four
    // value bytes, 3 leaves one, 2 none.
    switch (code) {
    case kEmvStatistics: return 6;
    case kEmvEnd: return 3;
    default: return EmvMeaning(code) ? 2 : 0;
    }
}

// An EMV record at p, or 0 when the bytes there are none (its length, code or check wrong).
size_t EmvRecordAt(const uint8_t* p, size_t left, std::string& line) {
    if (left < 3) return 0;
    const uint8_t length = p[0];
    // The zero test matters: EmvLength gives 0 for an unknown code, so a zero byte would match it
    // and EmvMeaning would return a null pointer below.
    if (length == 0 || length != EmvLength(p[1]) || left < 1u + length) return 0;
    uint8_t check = 0;
    // XOR over the length byte up to the last value byte must equal the check byte that follows.
    for (size_t i = 0; i < length; ++i) check ^= p[i];
    if (check != p[length]) return 0;
    line = EmvMeaning(p[1]);
    if (p[1] == kEmvStatistics) line += Printf(": %u %u", static_cast<unsigned>(Le(p + 2, 2)), static_cast<unsigned>(Le(p + 4, 2)));
    if (p[1] == kEmvEnd) line += Printf(": %u", p[2]);
    return 1u + length;
}

bool LeadAt(const uint8_t* p, size_t left) { return left >= 3 && std::memcmp(p, kTraceSerialLead, 3) == 0; }

} // namespace

// Appends to text, and on false leaves there what was decoded before the misfit. Characters
// outside a % pair are ignored. Example: "%d%c" with 05 00 41 appends " 5 'A'" and ends with at ==
// 3.
bool DecodePayload(const char* format, const uint8_t* payload, size_t size, std::string& text) {
    size_t at = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        const char p = *++f;
        // A % at the very end must stop here, or the loop's ++f would step past the NUL.
        if (p == '\0') break;
        switch (p) {
        case 'c':
            if (at + 1 > size) return false;
            text += payload[at] >= 0x20 && payload[at] < 0x7F ? Printf(" '%c'", payload[at]) : Printf(" 0x%02X", payload[at]);
            at += 1;
            break;
        case 'd':
            if (at + 2 > size) return false;
            text += Printf(" %u", static_cast<unsigned>(Le(payload + at, 2)));
            at += 2;
            break;
        case 'l':
            if (at + 4 > size) return false;
            text += Printf(" %lu", static_cast<unsigned long>(Le(payload + at, 4)));
            at += 4;
            break;
        case 'f': {
            if (at + 8 > size) return false;
            const uint64_t bits = Le(payload + at, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            text += Printf(" %g", d);
            at += 8;
            break;
        }
        case 's': {
            std::string s;
            for (;;) {
                if (at >= size) return false; // no NUL: cut
                // The terminator is masked like the text, so the end shows only after the XOR.
                const char c = static_cast<char>(payload[at++] ^ kTraceStringMask);
                if (c == '\0') break;
                s += c;
            }
            text += " \"" + s + "\"";
            break;
        }
        default: break; // the writer adds nothing for it
        }
    }
    // Bytes left over count as a misfit too: "%d" with three bytes returns false.
    return at == size;
}

bool DecodePayloadJson(const char* format, const uint8_t* payload, size_t size, std::string& items) {
    size_t at = 0;
    auto item = [&items](const std::string& json) { items += (items.empty() ? "" : ",") + json; };
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        const char p = *++f;
        if (p == '\0') break;
        const size_t need = p == 'c' ? 1 : p == 'd' ? 2 : p == 'l' ? 4 : p == 'f' ? 8 : 0;
        if (at + need > size) return false;
        switch (p) {
        case 'c': item(std::to_string(payload[at])); break; // a byte: its value
        case 'd': case 'l': item(std::to_string(Le(payload + at, static_cast<int>(need)))); break;
        case 'f': {
            const uint64_t bits = Le(payload + at, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            item(d == d && d - d == 0 ? Printf("%.17g", d) : "null"); // JSON has no NaN or infinity
            break;
        }
        case 's': {
            std::string text;
            for (;;) {
                if (at >= size) return false;
                const char c = static_cast<char>(payload[at++] ^ kTraceStringMask);
                if (c == '\0') break;
                text += c;
            }
            item(JsonQuote(text));
            break;
        }
        default: break;
        }
        at += need;
    }
    return at == size;
}

bool LooksLikeSerialStream(const uint8_t* bytes, size_t size) { return LeadAt(bytes, size); }

namespace {

// The most bytes one decision of the serial reader looks at: a record behind its lead bytes
// (an EMV record is shorter).
constexpr size_t kSerialWindow = 3 + kHeadSize + kTraceMaxPayload;

} // namespace

StreamDecoder::StreamDecoder(bool serial, bool json) : serial_(serial), json_(json) {}

// emit must not feed the same decoder again: the reader running at that moment holds a pointer
// into pending_, which an insert could move.
void StreamDecoder::Feed(const uint8_t* bytes, size_t size, bool final, const Emit& emit) {
    if (ended_) return;
    pending_.insert(pending_.end(), bytes, bytes + size);
    const size_t used = serial_ ? Serial(final, emit) : Records(final, emit);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    base_ += used;
    if (final) ended_ = true;
}

size_t StreamDecoder::Records(bool final, const Emit& emit) {
    const uint8_t* bytes = pending_.data();
    const size_t size = pending_.size();
    size_t at = 0;
    while (at < size) {
        if (size - at < kHeadSize) {
            if (!final) break;
            Say(emit, Printf("offset %zu: cut record (%zu bytes of its head)", base_ + at, size - at),
                CutJson(base_ + at, "head", size - at, kHeadSize));
            return size;
        }
        const uint16_t id = static_cast<uint16_t>(Le(bytes + at, 2));
        const size_t length = Le(bytes + at + 2, 2);
        if (size - at - kHeadSize < length) {
            if (!final) break;
            Say(emit,
                Printf("offset %zu: cut record %04X (%zu of %zu payload bytes)", base_ + at, id, size - at - kHeadSize,
                       length),
                CutJson(base_ + at, "payload", size - at - kHeadSize, length));
            return size;
        }
        Say(emit, RecordLine(id, bytes + at + kHeadSize, length), RecordJson(base_ + at, id, bytes + at + kHeadSize, length));
        at += kHeadSize + length;
    }
    return at;
}

size_t StreamDecoder::Serial(bool final, const Emit& emit) {
    const uint8_t* bytes = pending_.data();
    const size_t size = pending_.size();
    auto flushRubbish = [&] {
        if (rubbish_)
            Say(emit, Printf("offset %zu: %zu bytes skipped", rubbishFrom_, rubbish_),
                JsonObject().Add("offset", static_cast<int64_t>(rubbishFrom_)).Add("skipped", static_cast<int64_t>(rubbish_)).Text());
        rubbish_ = 0;
    };
    size_t at = 0;
    while (at < size) {
        const uint8_t* p = bytes + at;
        const size_t left = size - at;
        // Decide only on a whole window, so that a chunk's end changes nothing.
        if (!final && left < kSerialWindow) break;
        if (LeadAt(p, left)) {
            if (left < 3 + kHeadSize) {
                flushRubbish();
                Say(emit, Printf("offset %zu: cut record", base_ + at), CutJson(base_ + at, "head", left, 0));
                return size;
            }
            const uint16_t id = static_cast<uint16_t>(Le(p + 3, 2));
            const size_t length = Le(p + 5, 2);
            if (length <= static_cast<size_t>(kTraceMaxPayload) && left - 3 - kHeadSize >= length) {
                flushRubbish();
                Say(emit, RecordLine(id, p + 3 + kHeadSize, length), RecordJson(base_ + at, id, p + 3 + kHeadSize, length));
                at += 3 + kHeadSize + length;
                continue;
            }
            if (length <= static_cast<size_t>(kTraceMaxPayload)) {
                flushRubbish();
                Say(emit,
                    Printf("offset %zu: cut record %04X (%zu of %zu payload bytes)", base_ + at, id,
                           left - 3 - kHeadSize, length),
                    CutJson(base_ + at, "payload", left - 3 - kHeadSize, length));
                return size;
            }
            // A length no writer makes: the lead bytes were data; look further.
        }
        std::string emv;
        if (const size_t n = EmvRecordAt(p, left, emv)) {
            flushRubbish();
            Say(emit, emv, JsonObject().Add("offset", static_cast<int64_t>(base_ + at)).Add("emv", emv).Text());
            at += n;
            continue;
        }
        if (!rubbish_) rubbishFrom_ = base_ + at;
        ++rubbish_;
        ++at;
    }
    if (final) flushRubbish();
    return final ? size : at;
}

namespace {

std::vector<std::string> DecodeAll(bool serial, const uint8_t* bytes, size_t size) {
    std::vector<std::string> lines;
    StreamDecoder(serial).Feed(bytes, size, true, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

} // namespace

std::vector<std::string> DecodeTraceFile(const uint8_t* bytes, size_t size) { return DecodeAll(false, bytes, size); }
std::vector<std::string> DecodeSerialStream(const uint8_t* bytes, size_t size) { return DecodeAll(true, bytes, size); }

} // namespace tracedump

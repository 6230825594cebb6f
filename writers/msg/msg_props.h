#pragma once
// The properties of one .msg object (message, recipient, attachment) in the form the
// format stores them: a "__properties_version1.0" stream of 16-byte entries, fixed-size
// values inline, the others in "__substg1.0_IIIITTTT" streams. Named properties get ids
// from 0x8000 on through the file's one name map, written as "__nameid_version1.0".
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "writers/msg/cfb_writer.h"

namespace qv::msg {

enum : std::uint16_t {
    kPtLong = 0x0003,
    kPtBoolean = 0x000B,
    kPtObject = 0x000D,
    kPtUnicode = 0x001F,
    kPtSysTime = 0x0040,
    kPtBinary = 0x0102,
    kPtMultipleBinary = 0x1102,
};

using Guid = std::array<std::uint8_t, 16>;
// PSETID_Address and PSETID_Appointment, in their stored byte order.
extern const Guid kPsetidAddress;
extern const Guid kPsetidAppointment;

// Numeric named properties (property set and LID) and the ids handed out for them.
class CNameMap {
public:
    std::uint16_t IdOf(const Guid& set, std::uint32_t lid);
    // The "__nameid_version1.0" storage: GUID, entry and string streams and the
    // name-to-id lookup streams.
    CfbStorage Storage() const;

private:
    std::vector<Guid> m_guids;                                   // the GUID stream
    std::vector<std::pair<std::uint32_t, std::uint16_t>> m_entries;  // (lid, guid index)
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint16_t> m_ids;
};

class CPropBag {
public:
    void Int32(std::uint16_t id, std::int32_t v);
    void Bool(std::uint16_t id, bool v);
    void Time(std::uint16_t id, std::uint64_t ft);
    void Text(std::uint16_t id, std::u16string_view s);
    // A text value whose UTF-16LE bytes (source.cb of them, no terminator) are read while
    // the file is written (see CfbSource).
    void Text(std::uint16_t id, CfbSource source);
    void Binary(std::uint16_t id, std::string bytes);
    // A binary value of source.cb bytes read while the file is written (see CfbSource).
    void Binary(std::uint16_t id, CfbSource source);
    // A multi-valued binary: a stream of the values' lengths and one stream per value.
    void MultipleBinary(std::uint16_t id, std::vector<std::string> values);
    // The entry of an embedded message (its storage is written beside).
    void Object(std::uint16_t id);
    bool Has(std::uint16_t id) const;

    // The properties stream with the given header, and one stream per variable value,
    // into the storage. The values move into their streams (an attachment's bytes may be
    // tens of MB): the bag is spent.
    void WriteInto(CfbStorage& storage, std::string header) &&;

private:
    struct Value {
        std::uint16_t type = 0;
        std::uint64_t fixed = 0;  // fixed-size values
        std::string bytes;        // variable-size values as stored in their stream
        std::vector<std::string> multi;  // the values of a multi-valued one
    };
    std::map<std::uint32_t, Value> m_values;  // by tag (id << 16 | type)
    std::map<std::uint32_t, CfbSource> m_sources;  // binary values not held, by tag
};

// Little-endian pieces of headers.
void PutLe32(std::string& out, std::uint32_t v);
void PutLe64(std::string& out, std::uint64_t v);

}  // namespace qv::msg

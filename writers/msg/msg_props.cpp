/*
 * Lays out the properties of one .msg object and the file's name map as compound-file streams.
 * CNameMap hands out ids from 0x8000 to numeric named properties in first-use order, and Storage
 * writes its GUID, entry and lookup streams. CPropBag keeps values by tag (id << 16 | type), with
 * values read later kept aside as sources under the same tag. All values must be set before
 * WriteInto, which spends the bag and writes the properties stream and one stream per variable
 * value into the storage.
 */
#include "writers/msg/msg_props.h"

#include <cstdio>

#include "platform/text.h"

namespace qv::msg {

const Guid kPsetidAddress = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const Guid kPsetidAppointment = {0x02, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Appends least significant byte first: 0x12345678 becomes bytes 78 56 34 12.
void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutLe64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// GUID indexes start at 3, and a set seen first is appended. The first call with the address set
// and LID 0x8005 gets index 3 and id 0x8000; another LID then gets 0x8001, and a repeated pair
// gets its earlier id back.
std::uint16_t CNameMap::IdOf(const Guid& set, std::uint32_t lid) {
    std::uint16_t guidIndex = 0;
    for (std::size_t i = 0; i < m_guids.size(); ++i)
        if (m_guids[i] == set) guidIndex = static_cast<std::uint16_t>(i + 3);
    if (guidIndex == 0) {
        m_guids.push_back(set);
        guidIndex = static_cast<std::uint16_t>(m_guids.size() + 2);  // 1 and 2 are predefined sets
    }
    // The id is 0x8000 plus the entry's position, so entry i in m_entries always belongs to id
    // 0x8000 + i; a repeated pair adds no entry.
    auto [it, bNew] = m_ids.try_emplace({guidIndex, lid}, static_cast<std::uint16_t>(0x8000 + m_entries.size()));
    if (bNew) m_entries.push_back({lid, guidIndex});
    return it->second;
}

CfbStorage CNameMap::Storage() const {
    CfbStorage s;
    std::string guids, entries;
    for (const Guid& g : m_guids) guids.append(reinterpret_cast<const char*>(g.data()), g.size());
    std::map<std::uint32_t, std::string> lookup;  // stream id -> entries
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const auto [lid, guidIndex] = m_entries[i];
        // Index and kind: property index in the high word, GUID index << 1 (kind 0: numeric).
        const std::uint32_t indexKind = (static_cast<std::uint32_t>(i) << 16) | (static_cast<std::uint32_t>(guidIndex) << 1);
        PutLe32(entries, lid);
        PutLe32(entries, indexKind);
        // Lookup streams are bucketed by (lid XOR guid index << 1) mod 0x1F. For LID 0x8005 with
        // index 3, 0x8005 ^ 6 = 0x8003 = 32771, and 32771 % 31 = 4, giving stream id 0x1004
        // ("__substg1.0_10040102").
        const std::uint32_t streamId = 0x1000 + ((lid ^ (static_cast<std::uint32_t>(guidIndex) << 1)) % 0x1F);
        PutLe32(lookup[streamId], lid);
        PutLe32(lookup[streamId], indexKind);
    }
    s.streams["__substg1.0_00020102"] = guids;
    s.streams["__substg1.0_00030102"] = entries;
    // The string stream stays empty because only numeric names are entered.
    s.streams["__substg1.0_00040102"] = std::string();
    for (const auto& [id, bytes] : lookup) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%04X0102", static_cast<unsigned>(id));
        s.streams[name] = bytes;
    }
    return s;
}

void CPropBag::Int32(std::uint16_t id, std::int32_t v) {
    // The same id set with another type makes a separate entry, since the type is part of the key.
    // A negative value is kept as its 32-bit pattern and written in the low half of the 8-byte
    // slot.
    m_values[(std::uint32_t{id} << 16) | kPtLong] = {kPtLong, static_cast<std::uint32_t>(v), {}, {}};
}

void CPropBag::Bool(std::uint16_t id, bool v) {
    m_values[(std::uint32_t{id} << 16) | kPtBoolean] = {kPtBoolean, v ? 1u : 0u, {}, {}};
}

void CPropBag::Time(std::uint16_t id, std::uint64_t ft) {
    m_values[(std::uint32_t{id} << 16) | kPtSysTime] = {kPtSysTime, ft, {}, {}};
}

void CPropBag::Text(std::uint16_t id, std::u16string_view s) {
    m_values[(std::uint32_t{id} << 16) | kPtUnicode] = {kPtUnicode, 0, text::ToUtf16Le(s), {}};
    // Drops a source set earlier under this tag, so that WriteInto writes the held bytes instead.
    m_sources.erase((std::uint32_t{id} << 16) | kPtUnicode);
}

void CPropBag::Text(std::uint16_t id, CfbSource source) {
    const std::uint32_t tag = (std::uint32_t{id} << 16) | kPtUnicode;
    // The empty entry keeps the tag in m_values so that WriteInto visits it and finds the source
    // by the same tag.
    m_values[tag] = {kPtUnicode, 0, {}, {}};
    m_sources[tag] = std::move(source);
}

void CPropBag::Binary(std::uint16_t id, std::string bytes) {
    m_values[(std::uint32_t{id} << 16) | kPtBinary] = {kPtBinary, 0, std::move(bytes), {}};
    m_sources.erase((std::uint32_t{id} << 16) | kPtBinary);
}

void CPropBag::Binary(std::uint16_t id, CfbSource source) {
    const std::uint32_t tag = (std::uint32_t{id} << 16) | kPtBinary;
    m_values[tag] = {kPtBinary, 0, {}, {}};
    m_sources[tag] = std::move(source);
}

void CPropBag::MultipleBinary(std::uint16_t id, std::vector<std::string> values) {
    Value v{kPtMultipleBinary, 0, {}, std::move(values)};
    // Eight bytes per value: its length and four reserved bytes.
    for (const std::string& value : v.multi) {
        PutLe32(v.bytes, static_cast<std::uint32_t>(value.size()));
        PutLe32(v.bytes, 0);
    }
    m_values[(std::uint32_t{id} << 16) | kPtMultipleBinary] = std::move(v);
}

void CPropBag::Object(std::uint16_t id) {
    m_values[(std::uint32_t{id} << 16) | kPtObject] = {kPtObject, 0, {}, {}};
}

bool CPropBag::Has(std::uint16_t id) const {
    // lower_bound on id << 16 gives the smallest tag with this id, so any type stored under the id
    // counts.
    auto it = m_values.lower_bound(std::uint32_t{id} << 16);
    return it != m_values.end() && (it->first >> 16) == id;
}

void CPropBag::WriteInto(CfbStorage& storage, std::string header) && {
    std::string props = std::move(header);
    props.reserve(props.size() + 16 * m_values.size());
    for (auto& [tag, v] : m_values) {
        PutLe32(props, tag);
        PutLe32(props, 0x00000006);  // readable and writable
        switch (v.type) {
            case kPtUnicode:
            case kPtBinary: {
                char name[32];
                std::snprintf(name, sizeof name, "__substg1.0_%08X", static_cast<unsigned>(tag));
                // The size of a text counts its terminating zero, which the stream leaves out.
                const std::uint64_t cbEnd = v.type == kPtUnicode ? 2 : 0;
                if (auto it = m_sources.find(tag); it != m_sources.end()) {
                    // Only the low 32 bits of the size are written. A text source of 20 bytes is
                    // entered as 22, counting the terminator that the stream leaves out.
                    PutLe32(props, static_cast<std::uint32_t>(it->second.cb + cbEnd));
                    PutLe32(props, 0);
                    // The source moves into the storage, leaving the bag's copy empty.
                    storage.sources.insert_or_assign(name, std::move(it->second));
                    break;
                }
                const std::size_t cb = v.bytes.size() + cbEnd;
                PutLe32(props, static_cast<std::uint32_t>(cb));
                PutLe32(props, 0);
                storage.streams.insert_or_assign(name, std::move(v.bytes));
                break;
            }
            case kPtMultipleBinary: {
                // The lengths stream stands under the tag's name; value n under the name
                // followed by "-" and n in eight hex digits.
                PutLe32(props, static_cast<std::uint32_t>(v.bytes.size()));
                PutLe32(props, 0);
                char name[40];
                std::snprintf(name, sizeof name, "__substg1.0_%08X", static_cast<unsigned>(tag));
                for (std::size_t i = 0; i < v.multi.size(); ++i) {
                    char item[64];
                    std::snprintf(item, sizeof item, "%s-%08X", name, static_cast<unsigned>(i));
                    storage.streams.insert_or_assign(item, std::move(v.multi[i]));
                }
                storage.streams.insert_or_assign(name, std::move(v.bytes));
                break;
            }
            case kPtObject:
                // The embedded message's storage is added by the caller; this entry only marks the
                // tag.
                PutLe32(props, 0xFFFFFFFFu);
                PutLe32(props, 0);
                break;
            default:
                // Long, boolean and time values sit inline as 8 little-endian bytes; a true
                // boolean is written as 1.
                PutLe64(props, v.fixed);
                break;
        }
    }
    // The properties stream is stored last under its fixed name, after every value stream has
    // taken its bytes.
    storage.streams["__properties_version1.0"] = std::move(props);
}

}  // namespace qv::msg

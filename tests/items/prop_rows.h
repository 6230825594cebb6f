#pragma once
// Builds property-row chains in memory, shaped as the property-context readers hand
// them to the decoder: every value's bytes in their own malloc'd block of exactly the
// value's size, so that ASan reports any read past a value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "items/message_record.h"
#include "reader/disk/records.h"

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Utf16(std::u16string_view s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}
inline Bytes Ansi(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
// A value followed by N zero bytes (a string's terminator).
inline Bytes WithZeros(Bytes b, std::size_t n = 2) {
    b.insert(b.end(), n, 0);
    return b;
}
inline Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes Le64(std::uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A buffer of the record as the decoder left it, up to and including n trailing bytes.
inline Bytes BufferOf(const std::uint8_t* p, std::size_t cb) {
    return p ? Bytes(p, p + cb) : Bytes{};
}

class Rows {
public:
    Rows() { NewRow(); }
    ~Rows() {
        for (PropRow* pRow = m_pHead; pRow;) {
            PropRow* pNext = pRow->pNext;
            for (std::uint32_t i = 0; i < pRow->cValues; ++i) {
                if (pRow->ppValues[i]) std::free(pRow->ppValues[i]->pData);
                std::free(pRow->ppValues[i]);
            }
            std::free(pRow->ppValues);
            std::free(pRow);
            pRow = pNext;
        }
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    Rows& NewRow() {
        auto* pRow = static_cast<PropRow*>(std::calloc(1, sizeof(PropRow)));
        if (m_pTail)
            m_pTail->pNext = pRow;
        else
            m_pHead = pRow;
        m_pTail = pRow;
        return *this;
    }
    // A value carrying these bytes.
    Rows& Add(std::uint32_t id, const Bytes& data) {
        PropValue* v = Append(id);
        v->pData = static_cast<std::uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
        if (!data.empty()) std::memcpy(v->pData, data.data(), data.size());
        v->cbData = data.size();
        return *this;
    }
    // A value of a stated property type carrying these bytes.
    Rows& AddTyped(std::uint32_t id, std::uint32_t ulType, const Bytes& data) {
        Add(id, data);
        m_pTail->ppValues[m_pTail->cValues - 1]->ulPropType = ulType;
        return *this;
    }
    // A value whose bytes were not read (its subnode NID, when any, in the type).
    Rows& AddNoData(std::uint32_t id, std::uint32_t ulType = 0) {
        PropValue* v = Append(id);
        v->ulPropType = ulType;
        return *this;
    }
    // A null slot inside the row's value array.
    Rows& AddHole() {
        Grow();
        m_pTail->ppValues[m_pTail->cValues++] = nullptr;
        return *this;
    }
    Rows& U32(std::uint32_t id, std::uint32_t v) { return Add(id, Le32(v)); }
    Rows& U16(std::uint32_t id, std::uint16_t v) { return Add(id, Le16(v)); }
    Rows& Text(std::uint32_t id, std::u16string_view s) { return Add(id, Utf16(s)); }
    Rows& Text8(std::uint32_t id, std::string_view s) { return Add(id, Ansi(s)); }

    PropRow* Head() { return m_pHead; }
    // The value at (row, index), to see what the decoder left in the rows.
    PropValue* Value(std::size_t row, std::size_t index) {
        PropRow* p = m_pHead;
        while (row--) p = p->pNext;
        return p->ppValues[index];
    }

private:
    // Room for one more value; the array doubles so that long rows build in linear time.
    void Grow() {
        if (m_pTail != m_pGrown) {
            m_pGrown = m_pTail;
            m_nCapacity = m_pTail->cValues;
        }
        if (m_pTail->cValues < m_nCapacity) return;
        m_nCapacity = m_nCapacity ? 2 * m_nCapacity : 8;
        m_pTail->ppValues = static_cast<PropValue**>(
            std::realloc(m_pTail->ppValues, m_nCapacity * sizeof(PropValue*)));
    }
    PropValue* Append(std::uint32_t id) {
        Grow();
        auto* v = static_cast<PropValue*>(std::calloc(1, sizeof(PropValue)));
        v->ulPropId = id;
        m_pTail->ppValues[m_pTail->cValues++] = v;
        return v;
    }
    PropRow* m_pHead = nullptr;
    PropRow* m_pTail = nullptr;
    PropRow* m_pGrown = nullptr;  // the row whose capacity m_nCapacity is
    std::size_t m_nCapacity = 0;
};

struct FreeRecord {
    void operator()(MessageRecord* p) const { FreeMessageRecord(p); }
};
using RecordPtr = std::unique_ptr<MessageRecord, FreeRecord>;
inline RecordPtr NewMessage() { return RecordPtr(NewRecord<MessageRecord>()); }

}  // namespace qv::test

#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"

namespace qv::test {

// Engines as the decoder meets them: the Unicode engine, and the ANSI engine, whose
// texts and string comparisons are 8-bit.
class UnicodeEngine : public PstClass {
public:
    UnicodeEngine() { m_nFileType = 2; }
};

class AnsiEngine : public Pst32Class {
public:
    AnsiEngine() { m_nFileType = 1; }
};

// The engine for a file type as the application makes it: 1 ANSI, else Unicode.
inline std::unique_ptr<PstClass> EngineForFileType(int fileType) {
    if (fileType == 1) return std::make_unique<AnsiEngine>();
    return std::make_unique<UnicodeEngine>();
}

// Makes the named-property list non-empty for the cases that depend on it.
class NamedPropsLoaded {
public:
    explicit NamedPropsLoaded(PstClass& engine) : m_engine(engine) {
        auto* p = static_cast<NamedPropEntry*>(std::calloc(1, sizeof(NamedPropEntry)));
        *m_engine.m_ppNamedPropList = p;
    }
    ~NamedPropsLoaded() {
        m_engine.FreeNamedPropList(*m_engine.m_ppNamedPropList);
        *m_engine.m_ppNamedPropList = nullptr;
    }

private:
    PstClass& m_engine;
};

}  // namespace qv::test

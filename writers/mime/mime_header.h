// Header fields and headers of the MIME library.
//
// A field is written as name, ": ", value and CR LF. The value goes through the
// field codec registered for its name (encoded words when a charset is given).
// Whatever the value holds, the output line stays one header field: line
// breaks inside a value become folds, encoded words longer than 75 characters
// are split, and lines are folded before 78 characters where white space allows
// (never beyond 998).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMimeField {
public:
    void SetName(std::string_view name) { m_strName = name; }
    const std::string& GetName() const { return m_strName; }
    // The whole field body, main value and parameters, unencoded.
    void SetValue(std::string_view value) { m_strValue = value; }
    const std::string& GetValue() const { return m_strValue; }
    // Empty for none; otherwise non-ASCII words are written as encoded words.
    void SetCharset(std::string_view charset) { m_strCharset = charset; }
    const std::string& GetCharset() const { return m_strCharset; }
    void Clear();

    // The value up to its first ";", trailing white space removed.
    std::string GetMainValue() const;
    // Where the value of a parameter stands inside the field value (quotes included).
    bool FindParameter(std::string_view name, std::size_t& nPos, std::size_t& nLength) const;
    // Sets one parameter as a quoted string: `"` and `\` are escaped, CR, LF
    // and NUL become spaces. A value already given as a well-formed quoted
    // string is kept as it is. An existing parameter is replaced in place.
    void SetParameter(std::string_view name, std::string_view value);
    // The parameter's value without its quotes and escapes; false (and an empty
    // result) when absent.
    bool GetParameter(std::string_view name, std::string& value) const;

    // The exact serialised length, and the line itself (empty for a field
    // whose name has no usable byte: such a field is not written).
    std::size_t GetLength() const;
    std::string Render() const;
    // Writes the whole line; 0 when it does not fit in nSize bytes.
    std::size_t Serialize(char* pBuffer, std::size_t nSize) const;
    // Parses one field (with continuation lines) from text; the bytes consumed,
    // 0 at an empty line or when no CR LF ends the field.
    std::size_t Parse(const char* pText, std::size_t nSize);

private:
    std::string m_strName;
    std::string m_strValue;
    std::string m_strCharset;
};

class CMimeHeader {
public:
    enum MediaType {
        MEDIA_TEXT, MEDIA_IMAGE, MEDIA_AUDIO, MEDIA_VIDEO, MEDIA_APPLICATION,
        MEDIA_MULTIPART, MEDIA_MESSAGE, MEDIA_UNKNOWN
    };

    CMimeHeader() = default;
    CMimeHeader(const CMimeHeader&) = default;
    CMimeHeader& operator=(const CMimeHeader&) = default;
    virtual ~CMimeHeader() = default;

    // Replaces the first field of that name (any case) or appends.
    void SetField(const CMimeField& field);
    const CMimeField* GetField(std::string_view name) const;
    CMimeField* FindField(std::string_view name);
    // Index into GetFields(), GetFields().size() when absent.
    std::size_t FindFieldPos(std::string_view name) const;
    const std::vector<CMimeField>& GetFields() const { return m_fields; }

    void SetFieldValue(std::string_view name, std::string_view value, std::string_view charset = {});
    // Null when absent.
    const std::string* GetFieldValue(std::string_view name) const;
    // The parameter of the named field, unquoted; empty when absent.
    std::string GetParameter(std::string_view fieldName, std::string_view paramName) const;

    void SetContentType(std::string_view value, std::string_view charset = {});
    const std::string* GetContentType() const;
    void SetTransferEncoding(std::string_view value);
    const std::string* GetTransferEncoding() const;
    void SetContentId(std::string_view value);

    // Parameters of Content-Type (a missing Content-Type is created).
    void SetCharset(std::string_view charset);
    void SetAttachmentName(std::string_view name);
    // An empty boundary generates one: "__=_Part_Boundary_%03d_%06d.%06d" from
    // a counter running 1..9 and two draws of the private generator.
    void SetBoundary(std::string_view boundary = {});
    std::string GetBoundary() const;

    int GetMediaTypeIndex() const;
    std::string GetMainType() const;

    virtual void Clear();
    // Exact byte count that Serialize writes.
    virtual std::size_t GetLength() const;
    // Fields in order, then the empty line; 0 when they do not fit.
    virtual std::size_t Serialize(char* pBuffer, std::size_t nSize) const;
    // The bytes Serialize writes, appended to out with each field rendered once.
    void AppendHeaderTo(std::string& out) const;
    // Fields up to the empty line (consumed) or a NUL; 0 on a malformed field.
    virtual std::size_t Parse(const char* pText, std::size_t nSize);

private:
    std::vector<CMimeField> m_fields;
};

// The content type for a file name, by its extension ("application/octet-stream"
// when unknown).
std::string MimeContentTypeForFileName(std::string_view name);

// Seeds the boundary generator and resets the boundary counter to 0, so tests
// get reproducible boundaries. Without it the generator is seeded once from
// the system's random source.
void SeedMimeBoundaryGenerator(std::uint32_t nSeed);

// While one lives, the boundaries made on its thread come from a generator of its own,
// seeded with nSeed and with the counter at 0. An export seeds one per item, so an
// item's boundaries depend neither on the thread that writes it nor on the items before.
class ScopedMimeBoundarySeed {
public:
    explicit ScopedMimeBoundarySeed(std::uint32_t nSeed);
    ~ScopedMimeBoundarySeed();
    ScopedMimeBoundarySeed(const ScopedMimeBoundarySeed&) = delete;
    ScopedMimeBoundarySeed& operator=(const ScopedMimeBoundarySeed&) = delete;

    // The generator's state, held in the scope itself: one scope is made for every item of
    // an export, and a heap allocation each would cost more than the seeding.
    struct State {
        std::uint64_t nState = 0;
        int nCounter = 0;
        State* pOuter = nullptr;
    };

private:
    State m_state;
};

// Makes a value safe as the body of one header line: line breaks become folds
// (CR LF and one white space), NUL bytes are dropped, breaks at the start or end
// and lines of white space alone are removed.
std::string MimeSanitizeFieldValue(std::string_view value);
// Splits encoded words longer than 75 characters into several words.
std::string MimeSplitLongEncodedWords(std::string_view value);
// Folds a rendered field line ("Name: value" without its final CR LF).
std::string MimeFoldFieldLine(std::string_view line, std::size_t nNameLength);

// Bodies and messages of the MIME library.
//
// A body is a header with content and owned child parts. The writers build one
// CMimeMessage per output file and write what AppendTo makes of it (or measure it
// with GetLength and serialise it into a buffer of that size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "writers/mime/mime_header.h"

class CMimeBody : public CMimeHeader {
public:
    // Content given to SetContentData must be smaller than this.
    static constexpr std::size_t kMaxContentData = 0x1E00000;
    // Nesting of multiparts that Parse descends into; deeper levels stay content.
    static constexpr int kMaxParseDepth = 32;

    CMimeBody() = default;
    CMimeBody(const CMimeBody&) = delete;
    CMimeBody& operator=(const CMimeBody&) = delete;
    ~CMimeBody() override = default;

    // Content too large to hold twice (an attachment's data) is not copied in: a source
    // delivers it in pieces, each handed to the piece function, when the body is written
    // (AppendTo), and it is encoded as it comes. A source that answers false (its content
    // could not be had), or delivers nothing, leaves the body bare, with no fields and no
    // content, as a part whose data could not be read. The content is written in the body's
    // transfer encoding (base64, quoted-printable, else as it is), in the same bytes as the
    // whole content would give; the source and what it reads must outlive the writing.
    using ContentPiece = std::function<bool(const char*, std::size_t)>;
    using ContentSource = std::function<bool(const ContentPiece&)>;
    // nSize: the bytes the source is expected to deliver (sizes the output up front).
    void SetContentSource(std::size_t nSize, ContentSource fnSource);

    // Frees the old content and allocates nSize bytes (plus a NUL after them);
    // false when the allocation fails (the body then has no content).
    bool AllocateContent(std::size_t nSize);
    void FreeContent();
    const char* GetContent() const { return m_pContent.get(); }
    // With a source: the size it is expected to deliver.
    std::size_t GetContentLength() const { return m_fnSource ? m_nSourceSize : m_nContentSize; }

    // Copies the text; returns its length, or -1 when it cannot be stored.
    std::int64_t SetContentText(std::string_view text);
    // Copies the data and names the part after the last backslash of `name`.
    // Data of kMaxContentData bytes or more is refused: the part keeps its name
    // and no content, and the result is false. False also when the copy
    // cannot be allocated (then no name is set). Size 0 gives empty content.
    bool SetContentData(std::string_view name, const void* pData, std::size_t nSize);

    // Creates a part and inserts it before `pBefore` when that is a part of
    // this body, otherwise appends it. The body owns the part.
    CMimeBody* AddPart(std::string_view mediaType = {}, const CMimeBody* pBefore = nullptr);
    void ErasePart(const CMimeBody* pPart);
    void DeleteAllParts();
    const std::vector<std::unique_ptr<CMimeBody>>& GetParts() const { return m_parts; }

    void Clear() override;
    // An upper bound of what Serialize writes: exact, except 2 bytes more for
    // each multipart body whose first delimiter reuses the empty line before it.
    std::size_t GetLength() const override;
    // Header, encoded content, then each part between delimiter lines and the
    // closing delimiter. 0 when the header does not fit or when the body has
    // parts but no boundary.
    std::size_t Serialize(char* pBuffer, std::size_t nSize) const override;
    // The same bytes as Serialize, appended to out with each content encoded once (no
    // measuring pass). False, with out as it was, where Serialize would answer 0.
    bool AppendTo(std::string& out) const;
    // The same bytes handed to fnWrite in order, in pieces of about cbPiece bytes (the last
    // shorter), the content of sources read as the pieces are made: a large body is never
    // held whole. False when fnWrite refuses a piece, where AppendTo would fail, when
    // nothing was made, or when a source fails after text of its part was handed on (the
    // part can then no longer be left bare): what was handed on is then not a message.
    using PieceWriter = std::function<bool(std::string_view)>;
    // cbReserve: the text's expected size, to size the pending text up front (at most a piece).
    bool WriteTo(const PieceWriter& fnWrite, std::size_t cbPiece, std::size_t cbReserve = 0) const;
    // Bytes consumed; 0 when the header is malformed.
    std::size_t Parse(const char* pText, std::size_t nSize) override;

private:
    std::size_t ParseAt(const char* pText, std::size_t nSize, int nDepth);
    // Where the text goes while WriteTo runs: the pending text is handed on once it
    // reaches the piece size (only while a source's content is encoded). Positions in the
    // text count from its start, the part handed on included.
    struct Drain {
        const PieceWriter* pWrite;
        std::size_t cbPiece;
        std::uint64_t cbHanded = 0;
    };
    bool AppendAt(std::string& out, Drain* pDrain) const;
    std::string TransferEncodingName() const;

    bool AppendSourced(std::string& out, Drain* pDrain) const;
    // An upper bound of a source's content encoded in the body's transfer encoding.
    std::size_t SourcedEncodedBound() const;

    std::unique_ptr<char[]> m_pContent;
    std::size_t m_nContentSize = 0;
    ContentSource m_fnSource;
    std::size_t m_nSourceSize = 0;
    std::vector<std::unique_ptr<CMimeBody>> m_parts;
};

class CMimeMessage : public CMimeBody {
public:
    // Each replaces an earlier value of its field.
    void SetFrom(std::string_view value, std::string_view charset = {});
    void SetTo(std::string_view value, std::string_view charset = {});
    void SetCc(std::string_view value, std::string_view charset = {});
    void SetBcc(std::string_view value, std::string_view charset = {});
    void SetSubject(std::string_view value, std::string_view charset = {});
    // Local time (month 1-12). Writes "Date" with the zone's real offset at that
    // moment; false (and no field) when the time cannot be converted or lies
    // before 1970. nIsDst as in std::tm: a clock time of the hour that repeats when
    // daylight saving ends is two moments, and only the caller knows which it meant
    // (-1: let the library choose).
    bool SetDate(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                 int nIsDst = -1);
    // The same field for a moment given as seconds since 1970 UTC: its local clock time
    // with the zone's offset then. False (and no field) before 1970 or when the C library
    // cannot convert it.
    bool SetDateAt(std::int64_t nUnixSeconds);
};

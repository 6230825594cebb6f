#pragma once
// Text conversions. The mailbox stores UTF-16LE and 8-bit text in a Windows code page;
// the code page is a process setting (default 1252), never the locale. Decoding never
// stops at a bad byte (it becomes U+FFFD): a damaged subject is still worth showing.
// Encoding writes '?' for what the target cannot hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::text {

inline constexpr unsigned kCodePageUtf8 = 65001;

void SetAnsiCodePage(unsigned codePage);
unsigned AnsiCodePage();

// The Windows code page whose 8-bit text a stored code page stands for: itself when it is
// one this platform decodes, the Windows member of its family for the mail forms of the
// same character set (50220 ISO-2022-JP and 51932 EUC-JP -> 932, 28591 -> 1252, ...), 0
// for a value no text can be decoded with (absent, UTF-16, unknown, damaged).
unsigned WindowsCodePageFor(unsigned codePage);

// The code page of the item whose 8-bit texts this thread decodes now, else the process
// setting. An item may store its own code page (a Japanese contact in a Western mailbox);
// while a scope is alive, FromAnsi and ToAnsi on this thread use that one.
unsigned TextCodePage();
class ItemCodePageScope {
public:
    // 0 leaves the code page in force as it is (an embedded item without its own keeps
    // the one of the item that holds it).
    explicit ItemCodePageScope(unsigned codePage);
    ~ItemCodePageScope();
    ItemCodePageScope(const ItemCodePageScope&) = delete;
    ItemCodePageScope& operator=(const ItemCodePageScope&) = delete;
private:
    unsigned m_nPrevious;
};

// 8-bit text in the given code page (1252 by our own table, 65001 UTF-8, others by iconv).
std::u16string Decode(std::string_view bytes, unsigned codePage);
std::string Encode(std::u16string_view text, unsigned codePage);
// The same decoding for names that must not lose a byte (folder names): a byte the code
// page has no character for shows as "%" and its two hex digits, where Decode gives U+FFFD
// or, for the five holes of 1252, an invisible control character.
std::u16string DecodeKeepingBytes(std::string_view bytes, unsigned codePage);

// Decode of a text that comes in pieces: the pieces give exactly what Decode (or, with
// bKeepBytes, DecodeKeepingBytes) gives of the whole, however the text is cut. Bytes at a
// piece's end that may begin a character the next piece completes wait for it, and a
// stateful code page (ISO-2022-JP) keeps its shift state from one piece to the next.
class PieceDecoder {
public:
    explicit PieceDecoder(unsigned codePage, bool bKeepBytes = false);
    ~PieceDecoder();
    PieceDecoder(const PieceDecoder&) = delete;
    PieceDecoder& operator=(const PieceDecoder&) = delete;
    // Appends the text of the piece to out.
    void Add(std::string_view bytes, std::u16string& out);
    // Appends the text of the bytes that wait: the text ends here.
    void Finish(std::u16string& out);

private:
    struct Converter;
    void Convert(std::string_view bytes, bool bMore, std::u16string& out);

    unsigned m_codePage;
    bool m_bKeepBytes;
    std::unique_ptr<Converter> m_pConverter;  // iconv's, for the code pages it decodes
    std::string m_pending;                    // bytes that wait for the next piece
};

inline std::u16string FromAnsi(std::string_view bytes) { return Decode(bytes, TextCodePage()); }
inline std::string ToAnsi(std::u16string_view text) { return Encode(text, TextCodePage()); }

std::string ToUtf8(std::u16string_view text);
// The same appended to out.
void AppendUtf8(std::string& out, std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);
// FromUtf8 of a text that comes in pieces: with bMore, the last bytes that may belong to a
// character cut by the piece's end are left; *pUsed gets the bytes decoded, which the next
// piece must not repeat. The pieces give the text FromUtf8 gives of the whole.
std::u16string FromUtf8Piece(std::string_view bytes, bool bMore, std::size_t* pUsed);

// UTF-16LE bytes as stored in the file; an odd last byte is dropped. With
// bStopAtNul the text ends at the first zero character.
std::u16string FromUtf16Le(const void* p, std::size_t cb, bool bStopAtNul = false);
// The same decoded into out, whose buffer is kept: a reader that decodes many values into
// one string allocates once.
void AssignUtf16Le(std::u16string& out, const void* p, std::size_t cb, bool bStopAtNul = false);
std::string ToUtf16Le(std::u16string_view text);

}  // namespace qv::text

// Transfer codecs (identity, quoted-printable, base64), RFC 2047 encoded words,
// header-field codecs and the three registries that map names to factories.
//
// Every codec is bounded: Encode/Decode never write more than the size given,
// and the length functions are upper bounds of what they write (the encoders'
// lengths are exact), so a buffer of that length always suffices. Sizes are
// 64-bit throughout; nothing throws for bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CMimeBody;

// A bounded output: counts when there is no buffer. Put fails (and writes
// nothing) when the piece does not fit whole.
struct MimeSink {
    char* pBuffer = nullptr;
    std::size_t nCapacity = 0;
    std::size_t nWritten = 0;
    // When set, what is put is appended to this string instead (no capacity applies):
    // one pass writes text whose length is not known before.
    std::string* pGrow = nullptr;

    static MimeSink Counter() { return MimeSink{nullptr, SIZE_MAX, 0}; }
    static MimeSink Appender(std::string& out) { return MimeSink{nullptr, SIZE_MAX, 0, &out}; }
    // Inline where the text grows a string: an encoder puts a few bytes at a time.
    bool Put(char c) {
        if (!pGrow) return PutBounded(std::string_view(&c, 1));
        pGrow->push_back(c);
        ++nWritten;
        return true;
    }
    bool Put(std::string_view s) {
        if (!pGrow) return PutBounded(s);
        pGrow->append(s);
        nWritten += s.size();
        return true;
    }

private:
    bool PutBounded(std::string_view s);
};

class CMimeCodeBase {
public:
    virtual ~CMimeCodeBase() = default;

    // The input is not owned; it must outlive the calls that follow.
    void SetInput(const char* pInput, std::size_t nLength, bool bEncoding);
    std::size_t GetOutputLength() const;
    std::size_t GetOutput(char* pOutput, std::size_t nMaxSize);
    // Convenience: the whole output of the chosen direction as a string.
    std::string GetOutputString();

    virtual std::size_t GetEncodedLength() const;
    virtual std::size_t GetDecodedLength() const;
    virtual std::size_t Encode(char* pOutput, std::size_t nMaxSize) const;
    virtual std::size_t Decode(char* pOutput, std::size_t nMaxSize);
    // Appends the encoded input to out, encoding it once: the same bytes as Encode.
    virtual void EncodeAppend(std::string& out) const;

protected:
    std::string_view Input() const { return {m_pInput ? m_pInput : "", m_nInputLength}; }

    const char* m_pInput = nullptr;
    std::size_t m_nInputLength = 0;
    bool m_bIsEncoding = true;
};

// Quoted-printable in text mode: CR LF pairs are line ends of the content; a
// bare CR or LF is content and is encoded. Lines hold at most 76 characters.
class CMimeCodeQP : public CMimeCodeBase {
public:
    std::size_t GetEncodedLength() const override;
    std::size_t Encode(char* pOutput, std::size_t nMaxSize) const override;
    std::size_t Decode(char* pOutput, std::size_t nMaxSize) override;
    void EncodeAppend(std::string& out) const override;

    static void EncodeTo(std::string_view input, MimeSink& sink);
    static void DecodeTo(std::string_view input, MimeSink& sink, bool bUnderscoreIsSpace);
};

// Quoted-printable of a text that comes in pieces: the same bytes as CMimeCodeQP::EncodeTo
// of the whole. What a byte becomes can depend on the two after it (a line end, white
// space at a line's end, a dot alone on a line), so a piece's last two bytes wait for more.
class MimeQpEncoder {
public:
    // Encodes in as far as it can be told; answers the bytes taken, which the next call
    // must not repeat (all of them when bLast: the text ends with this piece).
    std::size_t Encode(std::string_view in, bool bLast, MimeSink& sink);

private:
    static constexpr std::size_t kMaxLine = 76;  // characters including a soft-break "="
    // The current output line, held until it is complete so a soft break can still be
    // placed after its last white space. A token is added only while the line stays short
    // of kMaxLine, so it never holds more than kMaxLine + 1 bytes.
    // Eight bytes more: a run of text is copied eight bytes a step.
    char m_line[kMaxLine + 12];
    std::size_t m_nLine = 0;
    std::size_t m_nLastSpace = std::string::npos;  // index in m_line just after a white space
    bool m_bOk = true;
};

class CMimeCodeBase64 : public CMimeCodeBase {
public:
    // Line breaks: CR LF after every 76 characters and after a last shorter line.
    void SetLineBreaks(bool bLineBreaks) { m_bLineBreaks = bLineBreaks; }
    std::size_t GetEncodedLength() const override;
    std::size_t GetDecodedLength() const override;
    std::size_t Encode(char* pOutput, std::size_t nMaxSize) const override;
    std::size_t Decode(char* pOutput, std::size_t nMaxSize) override;
    void EncodeAppend(std::string& out) const override;

    static std::size_t EncodedLength(std::size_t n, bool bLineBreaks);
    static void EncodeTo(std::string_view input, MimeSink& sink, bool bLineBreaks);
    static void DecodeTo(std::string_view input, MimeSink& sink);

private:
    bool m_bLineBreaks = true;
};

// RFC 2047 encoded words. Each word is at most 75 characters; words are joined
// by one SPACE. In a UTF-8 charset a word never splits a character.
class CMimeEncodedWord : public CMimeCodeBase {
public:
    // 'B' or 'Q' (either case); any other letter encodes as Q.
    void SetEncoding(char cEncoding, std::string_view charset);
    const std::string& GetCharset() const { return m_strCharset; }
    std::size_t GetEncodedLength() const override;
    std::size_t Encode(char* pOutput, std::size_t nMaxSize) const override;
    // Decodes every encoded word of the input; the first word's charset becomes
    // this codec's charset. White space between two adjacent words is dropped.
    std::size_t Decode(char* pOutput, std::size_t nMaxSize) override;

    // A charset name usable inside an encoded word: 1 to kMaxCharsetLength
    // bytes, none of them a space, control, special, "?" or "*" or non-ASCII.
    static constexpr std::size_t kMaxCharsetLength = 60;
    static bool IsUsableCharset(std::string_view charset);
    static bool IsUtf8Charset(std::string_view charset);
    static void EncodeTo(std::string_view input, char cEncoding, std::string_view charset,
                         MimeSink& sink);
    // Returns the charset of the first decoded word (empty when none).
    static std::string DecodeTo(std::string_view input, MimeSink& sink);

private:
    char m_cEncoding = 0;
    std::string m_strCharset;
};

// Finds the encoded word "=?" charset "?" letter "?" text "?=" that starts at
// s[nPos]; the charset excludes an RFC 2231 language suffix, the letter is
// upper case. False when there is none.
bool MimeParseEncodedWord(std::string_view s, std::size_t nPos, std::size_t& nEnd,
                          std::string_view& charset, char& cEncoding, std::string_view& text);

// The same search over one text at many positions. Where the last searches for a
// closing "?=" and for a byte no word may hold ended is remembered, so a walk whose
// positions never go back costs time linear in the text, however many "=?" it holds
// without a close (each one-shot search would run to the end of the text).
class MimeEncodedWordScanner {
public:
    explicit MimeEncodedWordScanner(std::string_view s) : m_s(s) {}
    bool Parse(std::size_t nPos, std::size_t& nEnd, std::string_view& charset, char& cEncoding,
               std::string_view& text);

private:
    // A remembered search: the first hit at or after nFrom (npos for none).
    struct Found {
        bool bValid = false;
        std::size_t nFrom = 0;
        std::size_t nAt = 0;
    };
    template <class Search>
    static std::size_t FindFrom(Found& f, std::size_t nFrom, Search search);

    std::string_view m_s;
    Found m_close;  // "?="
    Found m_stop;   // white space or NUL
};

// Header-field codecs. Without a charset a value is written as it is; with one,
// its non-ASCII words become encoded words, and the address and parameter
// codecs fold the line after each separator.
class CFieldCodeBase : public CMimeCodeBase {
public:
    void SetCharset(std::string_view charset) { m_strCharset = charset; }
    const std::string& GetCharset() const { return m_strCharset; }

    std::size_t GetEncodedLength() const override;
    std::size_t GetDecodedLength() const override;
    std::size_t Encode(char* pOutput, std::size_t nMaxSize) const override;
    std::size_t Decode(char* pOutput, std::size_t nMaxSize) override;

    virtual bool IsSeparator(char c) const { return false; }
    // 0: structured; 255: the whole value is one word; otherwise the closing
    // byte of an open quote, comment or angle bracket.
    virtual int GetInitialQuoteState() const { return 0; }
    // In a phrase a non-ASCII quoted string is replaced by encoded words, since
    // encoded words inside quotes are not decoded by readers.
    virtual bool EncodesQuotedStringAsWords() const { return false; }

    // 'B' when base64 is shorter than the Q form of the word, else 'Q'.
    static char ChooseWordEncoding(std::size_t nLength, std::size_t nNonAscii);
    // Length of the word at nPos (its ending byte excluded) and its non-ASCII count.
    static std::size_t ScanWord(std::string_view value, std::size_t nPos, int& nQuoteState,
                                std::size_t& nNonAscii);
    // Every CR LF, with the white space after it, becomes one SPACE.
    static std::string UnfoldLines(std::string_view value);

protected:
    void EncodeTo(MimeSink& sink) const;
    std::string m_strCharset;
};

class CFieldCodeText : public CFieldCodeBase {
public:
    int GetInitialQuoteState() const override { return 255; }
};

class CFieldCodeAddress : public CFieldCodeBase {
public:
    bool IsSeparator(char c) const override { return c == ',' || c == ':'; }
    bool EncodesQuotedStringAsWords() const override { return true; }
};

class CFieldCodeParameter : public CFieldCodeBase {
public:
    bool IsSeparator(char c) const override { return c == ';'; }
};

// Library-wide settings: both fixed (no encoding without a charset).
bool GetMimeEncodeFlag();
const std::string& GetMimeDefaultCharset();

using TransferCodecFactory = std::unique_ptr<CMimeCodeBase> (*)();
using FieldCodecFactory = std::unique_ptr<CFieldCodeBase> (*)();
using BodyPartFactory = std::unique_ptr<CMimeBody> (*)();

std::unique_ptr<CMimeCodeBase> CreateQPCodec();
std::unique_ptr<CMimeCodeBase> CreateBase64Codec();
std::unique_ptr<CFieldCodeBase> CreateTextFieldCodec();
std::unique_ptr<CFieldCodeBase> CreateAddressFieldCodec();
std::unique_ptr<CFieldCodeBase> CreateParameterFieldCodec();

// Registering removes every entry of that name (any case), then appends the
// factory unless it is null. Creating never fails: an unknown encoding copies
// (an empty name means "7bit"), an unknown field name gets CFieldCodeBase,
// and a body part is a plain CMimeBody (no media type has its own class).
void RegisterTransferCodec(std::string_view name, TransferCodecFactory factory);
std::unique_ptr<CMimeCodeBase> CreateTransferCodec(std::string_view name);
void RegisterFieldCodec(std::string_view name, FieldCodecFactory factory);
std::unique_ptr<CFieldCodeBase> CreateFieldCodec(std::string_view name);
std::unique_ptr<CMimeBody> CreateBodyPart(std::string_view mediaType);

// Fills the registries with the built-in codecs. The registries build
// themselves on first use through one of these, so static-initialisation order
// cannot leave them empty.
class CMimeFactoryRegistrar {
public:
    CMimeFactoryRegistrar();
};

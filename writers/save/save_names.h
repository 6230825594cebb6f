#pragma once
// Names from a mailbox (folder names, subjects) as file-name components of a save. They
// reach a path only through here: separators, "..", control characters and NUL cannot
// survive, a leading '.' cannot hide a file, and the name is cut to fit a file system's
// 255-byte limit at a character boundary. Two names that clean to the same text both
// survive: a folder's names are handed out once each (CNameSet).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::save {

// Longest name component written, in UTF-8 bytes: below the usual 255-byte limit, with
// room for a " (n)" suffix and the temporary names used while a file is written.
inline constexpr std::size_t kMaxNameBytes = 200;

// The cleaned UTF-8 text of a name: '/', '\\' and ".." become '_', control characters
// and NUL (and everything after a NUL) are dropped, unpaired surrogates become U+FFFD,
// blanks around it trimmed, leading dots replaced by '_'; cut to cbMax bytes, never
// inside a character. Empty when nothing is left.
std::string CleanNameComponent(std::u16string_view name, std::size_t cbMax = kMaxNameBytes);

// The first cbMax bytes of UTF-8 text, never ending inside a character.
std::string CutUtf8(std::string_view s, std::size_t cbMax);

// The names given out in one directory. Names are compared as bytes; "a.eml" taken
// makes the next one "a (2).eml".
class CNameSet {
public:
    // stem + ext when free, else "stem (n)" + ext for the first free n. Marks it taken.
    std::string Take(const std::string& stem, const std::string& ext);
    bool Has(const std::string& name) const { return Contains(Hash(name)); }

private:
    // The names are kept as 64-bit hashes in an open-addressed table: a folder of a large
    // save is given hundreds of thousands of names, which as a set of strings cost about
    // 110 bytes each for the whole save. Two names of one hash would only give the second
    // a " (n)"; no file is ever replaced, the file system refuses a name that exists.
    static std::uint64_t Hash(std::string_view name);
    bool Contains(std::uint64_t h) const;
    void Insert(std::uint64_t h);
    std::vector<std::uint64_t> m_table;  // 0: a free slot
    std::size_t m_cNames = 0;
};

}  // namespace qv::save

// Finding and naming a table's memo file (table/memoname.h).
#include "table/memoname.h"

#include <vector>

#include "io/platform.h"

namespace memoname {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the last component of `path` starts ('/' and '\\' both part folders).
std::size_t lastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// Where the letters that a spelling of the memo file name may change start:
// behind the last '.' of its last component, or at its last character when
// the component has no extension.
std::size_t extensionStart(const std::string& memoPath) {
    const std::size_t start = lastComponent(memoPath);
    const std::size_t dot = memoPath.find_last_of('.');
    if (dot == std::string::npos || dot < start || dot + 1 >= memoPath.size())
        return memoPath.size() - 1;
    return dot + 1;
}

}  // namespace

std::string freshName(const std::string& tablePath) {
    std::string memo = tablePath;
    if (memo.empty()) return memo;
    const std::size_t start = lastComponent(memo);
    bool upper = true;  // no letter: 'T'
    for (std::size_t i = memo.size(); i > start; --i) {
        if (isLetter(memo[i - 1])) {
            upper = memo[i - 1] <= 'Z';
            break;
        }
    }
    memo.back() = upper ? 'T' : 't';
    if (memo == tablePath) memo.back() = 'T';
    return memo;
}

namespace {

// The search behind both `find`s: the names in `usual` cost a look each; only
// when none of them stands there is the folder searched for the others.
Found searchBeside(const std::string& tablePath, const std::vector<std::string>& usual,
             std::string& memoPath) {
    for (const std::string& name : usual) {
        if (name != tablePath && platform::nameInUse(name.c_str()) == 1) {
            memoPath = name;
            return Found::existing;
        }
    }
    // Every name that equals the fresh one but for letter case: first those
    // that differ in the extension alone, then the others, which count only
    // while no other spelling of the table's own name stands there to claim
    // them ("PY.DBT" belongs to "PY.DBF" when that stands beside "py.dbf").
    std::vector<std::string> spellings, tables;
    const std::size_t start = lastComponent(memoPath);
    if (!platform::spellingsOf(memoPath.c_str(), start, spellings)) return Found::unknown;
    const std::size_t ext = extensionStart(memoPath);
    const std::string fresh = memoPath;
    for (const std::string& name : spellings) {
        if (name != tablePath && name.compare(0, ext, fresh, 0, ext) == 0) {
            memoPath = name;
            return Found::existing;
        }
    }
    std::string other;
    for (const std::string& name : spellings)
        if (name != tablePath && other.empty()) other = name;
    if (other.empty()) return Found::none;
    if (!platform::spellingsOf(tablePath.c_str(), start, tables)) return Found::unknown;
    for (const std::string& name : tables)
        if (name != tablePath) return Found::none;
    memoPath = other;
    return Found::existing;
}

}  // namespace

Found find(const std::string& tablePath, std::string& memoPath) {
    memoPath = freshName(tablePath);
    if (memoPath.empty()) return Found::none;
    // The fresh name, then the one earlier versions of this library wrote.
    std::vector<std::string> usual = {memoPath, tablePath};
    usual.back().back() = 'T';
    if (usual.back() == memoPath) usual.pop_back();
    return searchBeside(tablePath, usual, memoPath);
}

std::string freshName(const std::string& tablePath, const std::string& extension) {
    if (tablePath.empty()) return tablePath;
    const std::size_t start = lastComponent(tablePath);
    const std::size_t dot = tablePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > start;
    bool upper = false;  // no letter in the extension: lower case
    if (hasExtension) {
        for (std::size_t i = tablePath.size(); i > dot + 1; --i) {
            if (isLetter(tablePath[i - 1])) {
                upper = tablePath[i - 1] <= 'Z';
                break;
            }
        }
    }
    std::string memo = hasExtension ? tablePath.substr(0, dot + 1) : tablePath + ".";
    for (char c : extension) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        memo += c;
    }
    return memo;
}

Found find(const std::string& tablePath, const std::string& extension, std::string& memoPath) {
    memoPath = freshName(tablePath, extension);
    if (memoPath.empty()) return Found::none;
    return searchBeside(tablePath, {memoPath}, memoPath);
}

}  // namespace memoname

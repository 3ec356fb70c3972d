// Code-page and character-type tables: which bytes of the process's ANSI code page lead a
// double-byte character, what class each byte is, and its upper- and lower-case forms. The
// tables come from the kernel library's wide-character calls on the NT family and from the
// 8-bit calls on the others, each falling back to the other form and finally to the built-in
// ASCII classes.
#include "kernel.h"
#include "runtime.h"

namespace runtime {
namespace {

constexpr uint32_t kByteCount = 256;

struct Tables {
    uint32_t codePage;
    uint32_t maxCharSize;
    uint8_t defaultChar;           // what the code page gives for a character it lacks
    uint8_t leadByte[kByteCount];  // 1 for a lead byte of a double-byte character
    uint16_t charType[kByteCount];
    uint8_t upper[kByteCount];
    uint8_t lower[kByteCount];
    TableSource typeSource;
    TableSource caseSource;
};
Tables tables;

uint16_t BuiltInType(uint32_t c) {
    uint16_t type = 0;
    if (c >= 'A' && c <= 'Z') type |= kCharUpper | kCharAlpha;
    if (c >= 'a' && c <= 'z') type |= kCharLower | kCharAlpha;
    if (c >= '0' && c <= '9') type |= kCharDigit | kCharHex;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) type |= kCharHex;
    if (c == ' ' || (c >= 9 && c <= 13)) type |= kCharSpace;
    if (c == ' ' || c == '\t') type |= kCharBlank;
    if (c < 32 || c == 127) type |= kCharControl;
    if (c > 32 && c < 127 && !(type & (kCharAlpha | kCharDigit))) type |= kCharPunct;
    return c < 128 ? type : 0;
}

void BuiltInTables() {
    for (uint32_t c = 0; c < kByteCount; ++c) tables.charType[c] = BuiltInType(c);
    tables.typeSource = kTablesBuiltIn;
}

void BuiltInCaseMaps() {
    for (uint32_t c = 0; c < kByteCount; ++c) {
        tables.upper[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
        tables.lower[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    tables.caseSource = kTablesBuiltIn;
}

void ReadLeadBytes(uint32_t codePage) {
    FillBytes(tables.leadByte, 0, sizeof tables.leadByte);
    tables.maxCharSize = 1;
    tables.defaultChar = '?';
    CodePageInfo info;
    FillBytes(&info, 0, sizeof info);
    if (!GetCPInfo(codePage, &info)) return;
    tables.maxCharSize = info.MaxCharSize;
    if (info.DefaultChar[0]) tables.defaultChar = info.DefaultChar[0];
    if (info.MaxCharSize < 2) return;
    for (uint32_t i = 0; i + 1 < sizeof info.LeadByte && info.LeadByte[i]; i += 2)
        for (uint32_t c = info.LeadByte[i]; c <= info.LeadByte[i + 1]; ++c) tables.leadByte[c] = 1;
}

// One byte of every value, lead bytes replaced by spaces so that each converts on its own.
void SingleBytes(uint8_t* bytes) {
    for (uint32_t c = 0; c < kByteCount; ++c)
        bytes[c] = tables.leadByte[c] ? ' ' : static_cast<uint8_t>(c);
}

// Tries the preferred form of the kernel's calls, then the other; built-in when both fail.
template <typename Wide, typename Ansi>
TableSource TryBothForms(bool preferWide, Wide wide, Ansi ansi) {
    if (preferWide && wide()) return kTablesWide;
    if (ansi()) return kTablesAnsi;
    if (!preferWide && wide()) return kTablesWide;
    return kTablesBuiltIn;
}

TableSource BuildCaseMap(uint32_t mapFlags, const uint8_t* bytes, uint8_t* table, bool preferWide) {
    uint8_t mapped[kByteCount];
    const TableSource source = TryBothForms(
        preferWide, [&] { return CaseMapWide(tables.codePage, mapFlags, bytes, mapped); },
        [&] { return CaseMapAnsi(mapFlags, bytes, mapped); });
    // A byte whose other case the code page lacks keeps its own value, not the default
    // character that stands in for the missing one.
    if (source != kTablesBuiltIn)
        for (uint32_t c = 0; c < kByteCount; ++c) {
            const bool lost = mapped[c] == tables.defaultChar && c != tables.defaultChar;
            table[c] = tables.leadByte[c] || lost ? c : mapped[c];
        }
    return source;
}

}  // namespace

bool CharTypesWide(uint32_t codePage, const uint8_t* bytes, uint16_t* types) {
    uint16_t wide[kByteCount];
    if (MultiByteToWideChar(codePage, kMbPrecomposed, reinterpret_cast<const char*>(bytes),
                            kByteCount, wide, kByteCount) != static_cast<int>(kByteCount))
        return false;
    return GetStringTypeW(kCharType1, wide, kByteCount, types) != 0;
}

bool CharTypesAnsi(const uint8_t* bytes, uint16_t* types) {
    return GetStringTypeA(kLocaleSystemDefault, kCharType1, reinterpret_cast<const char*>(bytes),
                          kByteCount, types) != 0;
}

bool CaseMapWide(uint32_t codePage, uint32_t mapFlags, const uint8_t* bytes, uint8_t* mapped) {
    uint16_t wide[kByteCount];
    uint16_t wideMapped[kByteCount];
    const auto* source = reinterpret_cast<const char*>(bytes);
    if (MultiByteToWideChar(codePage, kMbPrecomposed, source, kByteCount, wide, kByteCount) !=
        static_cast<int>(kByteCount))
        return false;
    if (LCMapStringW(kLocaleSystemDefault, mapFlags, wide, kByteCount, wideMapped, kByteCount) !=
        static_cast<int>(kByteCount))
        return false;
    if (WideCharToMultiByte(codePage, 0, wideMapped, kByteCount, reinterpret_cast<char*>(mapped),
                            kByteCount, nullptr, nullptr) != static_cast<int>(kByteCount))
        return false;
    // The conversion back may put a look-alike in place of a character that the code page
    // lacks (a Greek capital for the micro sign): such a byte maps to itself.
    // `bytes` holds every byte at its own index, so wide[b] is the wide form of byte b.
    for (uint32_t c = 0; c < kByteCount; ++c)
        if (tables.leadByte[mapped[c]] || wide[mapped[c]] != wideMapped[c])
            mapped[c] = static_cast<uint8_t>(c);
    return true;
}

bool CaseMapAnsi(uint32_t mapFlags, const uint8_t* bytes, uint8_t* mapped) {
    return LCMapStringA(kLocaleSystemDefault, mapFlags, reinterpret_cast<const char*>(bytes),
                        kByteCount, reinterpret_cast<char*>(mapped),
                        kByteCount) == static_cast<int>(kByteCount);
}

void CodePageStartUp(bool preferWide) {
    tables.codePage = GetACP();
    ReadLeadBytes(tables.codePage);
    uint8_t bytes[kByteCount];
    SingleBytes(bytes);

    BuiltInTables();
    uint16_t types[kByteCount];
    tables.typeSource = TryBothForms(
        preferWide, [&] { return CharTypesWide(tables.codePage, bytes, types); },
        [&] { return CharTypesAnsi(bytes, types); });
    if (tables.typeSource != kTablesBuiltIn)
        for (uint32_t c = 0; c < kByteCount; ++c)
            tables.charType[c] = tables.leadByte[c] ? 0 : types[c];

    // The two case maps come from one source, or both stay built in.
    BuiltInCaseMaps();
    const TableSource upper = BuildCaseMap(kMapUppercase, bytes, tables.upper, preferWide);
    const TableSource lower = BuildCaseMap(kMapLowercase, bytes, tables.lower, preferWide);
    if (upper == lower) tables.caseSource = upper;
    else BuiltInCaseMaps();
}

uint32_t CurrentCodePage() { return tables.codePage; }
uint32_t MaxCharSize() { return tables.maxCharSize; }
bool IsLeadByte(uint8_t c) { return tables.leadByte[c] != 0; }
uint16_t CharType(uint8_t c) { return tables.charType[c]; }
uint8_t ToUpper(uint8_t c) { return tables.upper[c]; }
uint8_t ToLower(uint8_t c) { return tables.lower[c]; }
TableSource CharTypeSource() { return tables.typeSource; }
TableSource CaseMapSource() { return tables.caseSource; }

uint32_t ToConsoleCodePage(const char* text, uint32_t length, char* target, uint32_t capacity) {
    if (length > capacity) length = capacity;
    const uint32_t oem = GetOEMCP();
    uint16_t wide[512];
    if (length > sizeof wide / sizeof wide[0]) length = sizeof wide / sizeof wide[0];
    const int units = length ? MultiByteToWideChar(kCodePageAnsi, 0, text, length, wide, length)
                             : 0;
    const int bytes = units > 0 ? WideCharToMultiByte(oem, 0, wide, units, target, capacity,
                                                      nullptr, nullptr)
                                : 0;
    if (bytes > 0) return static_cast<uint32_t>(bytes);
    CopyBytes(target, text, length);  // no conversion: the bytes as they are
    return length;
}

}  // namespace runtime

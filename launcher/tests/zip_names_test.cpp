#include "zip_names.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {

// Windows compares names code point for code point by simple case mapping: letters of any
// script fold, but nothing expands ("ß" stays, where full folding would give "ss").
TEST(FoldedName, FoldsAsWindowsComparesNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bridge.EXE", "bridge.exe"},
        {"\xC3\x84RGER", "\xC3\xA4rger"},                             // ÄRGER
        {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x83"},     // ΣΙΣ
        {"\xCF\x82", "\xCF\x83"},                                     // final sigma
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},     // МИР
        {"\xE2\x84\xAA", "k"},                                        // Kelvin sign
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},                     // ß does not expand
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                     // Deseret, outside the basic plane
        {"\xE6\x96\x87/1.txt", "\xE6\x96\x87/1.txt"},                 // no case at all
    };
    for (const auto& [name, folded] : cases) EXPECT_EQ(foldedName(name), folded) << name;
}

}  // namespace
}  // namespace calvorinth::launcher

/*
** The resources of the Windows programs: each has a version resource
** that names the product, its version and what the program does, and a
** manifest that asks to run as the user who starts it and to take long
** paths, read back from the built executables as Explorer and the
** system read them.
*/
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "dravik_version.h"
#include "support.h"

namespace {

struct program {
    const char *path;
    const wchar_t *name;
    const wchar_t *description;
};

const program programs[] = {
    {DRAVIK_BINARY, L"dravik", L"Patch scripts to raw bytes"},
    {DRAVIK_CHECK_BINARY, L"dravik-check", L"Tells where a patch script will not do what it says"},
    {DRAVIK_PATCH_BINARY, L"dravik-patch", L"Applies patch scripts to firmware images"},
};

/* The string `key` of the version resource `block` (US English, Unicode). */
std::wstring version_string(std::vector<char> &block, const std::wstring &key)
{
    void *value = nullptr;
    UINT length = 0;
    std::wstring path = L"\\StringFileInfo\\040904B0\\" + key;
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length) == 0 || length == 0)
        return L"(none)";
    return std::wstring(static_cast<const wchar_t *>(value));
}

std::wstring wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(windows_resources, each_program_has_its_version)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.path);
        std::wstring path = test::system_path(p.path);
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0U);
        std::vector<char> block(size);
        ASSERT_NE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()), 0);
        EXPECT_EQ(version_string(block, L"ProductName"), L"dravik");
        EXPECT_EQ(version_string(block, L"ProductVersion"), wide(DRAVIK_VERSION));
        EXPECT_EQ(version_string(block, L"FileVersion"), wide(DRAVIK_VERSION));
        EXPECT_EQ(version_string(block, L"FileDescription"), p.description);
        EXPECT_EQ(version_string(block, L"OriginalFilename"), std::wstring(p.name) + L".exe");
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_NE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length), 0);
        EXPECT_EQ(fixed->dwFileType, DWORD{VFT_APP});
        std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS));
        EXPECT_EQ(version, DRAVIK_VERSION);
    }
}

TEST(windows_resources, each_program_has_its_manifest)
{
    for (const program &p : programs) {
        SCOPED_TRACE(p.path);
        HMODULE module = LoadLibraryExW(test::system_path(p.path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(found, nullptr);
        const char *text = static_cast<const char *>(LockResource(LoadResource(module, found)));
        std::string manifest(text, SizeofResource(module, found));
        FreeLibrary(module);
        EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
        EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
        EXPECT_NE(manifest.find("name=\"dravik." + std::string(p.name, p.name + std::wcslen(p.name)) + "\""),
                  std::string::npos);
    }
}

} // namespace

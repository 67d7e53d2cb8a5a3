/*
** The save on Windows, by the system's own file rules: an output marked
** read-only, or held open by another program, is left whole with the
** write or create message; a replaced output keeps its hidden and system
** attributes; and no new file is left beside an output after a failure.
** The built programs run end to end; the holding program is this one.
*/
#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string dravik_binary = DRAVIK_BINARY;
const std::string patch_binary = DRAVIK_PATCH_BINARY;

/* The names in the folder `folder`, in the order the system gives them. */
std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(test::system_path(folder + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.emplace_back(name.begin(), name.end()); /* ASCII names only here */
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

DWORD attributes_of(const std::string &path) { return GetFileAttributesW(test::system_path(path).c_str()); }

void set_attributes(const std::string &path, DWORD attributes)
{
    ASSERT_NE(SetFileAttributesW(test::system_path(path).c_str(), attributes), 0);
}

const std::string script = "0000: 00 01\r\n0001: 00 02\r\n";
const std::string applied = "fw.vkp: applied 2, already applied 0, mismatched 0, invalid 0, bytes changed 2\n";

TEST(windows_save, a_read_only_output_is_left_whole)
{
    test::temp_dir dir;
    test::write_file(dir.path("fw.vkp"), script);
    test::write_file(dir.path("fw.bin"), "old");
    set_attributes(dir.path("fw.bin"), FILE_ATTRIBUTE_READONLY);
    test::run_result r = test::run(dravik_binary, {"fw.vkp"}, dir.root);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, test::cannot_create("fw.bin"));
    EXPECT_EQ(test::read_file(dir.path("fw.bin")), "old");
    EXPECT_EQ(attributes_of(dir.path("fw.bin")) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});

    test::write_file(dir.path("fw.img"), std::string(4, '\0'));
    set_attributes(dir.path("fw.img"), FILE_ATTRIBUTE_READONLY);
    r = test::run(patch_binary, {"fw.img", "fw.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, applied + "dravik-patch: cannot write fw.img: it may not be written: Permission denied; it is "
                               "as it was\n");
    EXPECT_EQ(test::read_file(dir.path("fw.img")), std::string(4, '\0'));
    EXPECT_EQ(names_in(dir.root), (std::vector<std::string>{"fw.bin", "fw.img", "fw.vkp"}));
    set_attributes(dir.path("fw.bin"), FILE_ATTRIBUTE_NORMAL);
    set_attributes(dir.path("fw.img"), FILE_ATTRIBUTE_NORMAL);
}

/* Another program has the output open and shares nothing, or shares
** reading and writing but not its deletion, which a replacement is. */
TEST(windows_save, an_output_held_open_is_left_whole)
{
    for (DWORD sharing : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE(sharing);
        test::temp_dir dir;
        test::write_file(dir.path("fw.vkp"), script);
        test::write_file(dir.path("fw.bin"), "old");
        test::write_file(dir.path("fw.img"), std::string(4, '\0'));
        test::write_file(dir.path("out.img"), "old");
        HANDLE held[2];
        int i = 0;
        for (const char *name : {"fw.bin", "out.img"})
            held[i++] = CreateFileW(test::system_path(dir.path(name)).c_str(), GENERIC_READ, sharing, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held[0], INVALID_HANDLE_VALUE);
        ASSERT_NE(held[1], INVALID_HANDLE_VALUE);
        test::run_result r = test::run(dravik_binary, {"fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, test::cannot_create("fw.bin"));
        r = test::run(patch_binary, {"-o", "out.img", "fw.img", "fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, applied + "dravik-patch: cannot write out.img: its new file cannot be renamed over it: "
                                   "Permission denied; it is as it was\n");
        CloseHandle(held[0]);
        CloseHandle(held[1]);
        EXPECT_EQ(test::read_file(dir.path("fw.bin")), "old");
        EXPECT_EQ(test::read_file(dir.path("out.img")), "old");
        EXPECT_EQ(names_in(dir.root), (std::vector<std::string>{"fw.bin", "fw.img", "fw.vkp", "out.img"}));
    }
}

/* An image that another program holds without sharing its reading
** cannot be read, and is told so. */
TEST(windows_save, an_image_held_without_sharing_cannot_be_read)
{
    test::temp_dir dir;
    test::write_file(dir.path("fw.vkp"), script);
    test::write_file(dir.path("fw.img"), std::string(4, '\0'));
    HANDLE held = CreateFileW(test::system_path(dir.path("fw.img")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    test::run_result r = test::run(patch_binary, {"fw.img", "fw.vkp"}, dir.root);
    CloseHandle(held);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-patch: cannot read fw.img: Permission denied\n");
    EXPECT_EQ(test::read_file(dir.path("fw.img")), std::string(4, '\0'));
}

TEST(windows_save, a_replaced_output_keeps_its_hidden_and_system_attributes)
{
    const DWORD cases[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                           FILE_ATTRIBUTE_ARCHIVE};
    for (DWORD kept : cases) {
        SCOPED_TRACE(kept);
        test::temp_dir dir;
        test::write_file(dir.path("fw.vkp"), script);
        test::write_file(dir.path("fw.bin"), "old");
        set_attributes(dir.path("fw.bin"), kept);
        test::run_result r = test::run(dravik_binary, {"fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, test::created("fw.bin"));
        EXPECT_EQ(test::read_file(dir.path("fw.bin")), "\x01\x02");
        EXPECT_EQ(attributes_of(dir.path("fw.bin")) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

        test::write_file(dir.path("fw.img"), std::string(4, '\0'));
        set_attributes(dir.path("fw.img"), kept);
        r = test::run(patch_binary, {"fw.img", "fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::read_file(dir.path("fw.img")), std::string("\x01\x02\0\0", 4));
        EXPECT_EQ(attributes_of(dir.path("fw.img")) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        EXPECT_EQ(names_in(dir.root), (std::vector<std::string>{"fw.bin", "fw.img", "fw.vkp"}));
        /* A new output has none of them. */
        r = test::run(patch_binary, {"-o", "new.img", "-R", "fw.img", "fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(attributes_of(dir.path("new.img")) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), DWORD{0});
        set_attributes(dir.path("fw.bin"), FILE_ATTRIBUTE_NORMAL);
        set_attributes(dir.path("fw.img"), FILE_ATTRIBUTE_NORMAL);
    }
}

} // namespace

/*
** The example program show_settings, run as built on the bundled
** parameter file and on a file that it must reject.
*/
#include <string>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string program = SHOW_SETTINGS_BINARY;

TEST(show_settings, prints_the_settings_of_the_bundled_file)
{
    test::temp_dir dir;
    // The bundled file is named by its path in the source tree, since the program runs in a fresh
    // directory.
    test::run_result r = test::run(program, {std::string(DRAVIK_SOURCE_DIR) + "/examples/handset.par"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "port     3\n"
                     "speed    115200\n"
                     "timeout  10 s\n"
                     "model    XR-200\n"
                     "folder   patches\n");
    EXPECT_EQ(r.err, "");
}

TEST(show_settings, defaults_stand_for_settings_not_given)
{
    test::temp_dir dir;
    // Only the speed is given, so the other four lines expected below are the defaults. The name
    // is in lower case here and in upper case in the rejected file's PORT line.
    test::write_file(dir.path("short.par"), "speed = 57600\r\n");
    test::run_result r = test::run(program, {"short.par"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "port     1\n"
                     "speed    57600\n"
                     "timeout  5 s\n"
                     "model    (not given)\n"
                     "folder   .\n");
}

TEST(show_settings, a_rejected_line_gives_the_message_and_status_1)
{
    test::temp_dir dir;
    // The first line is acceptable and the second is not. Standard output must stay empty all the
    // same, so no settings are printed from a file rejected part way.
    test::write_file(dir.path("bad.par"), "PORT = 2\r\nPARITY = 1\r\n");
    test::run_result r = test::run(program, {"bad.par"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message is expected in code page 1251, followed by the rejected line itself.
    EXPECT_EQ(r.err, test::cp1251("\nНеверное имя в файле параметров  bad.par\nPARITY = 1\n"));
}

TEST(show_settings, without_a_file_name_prints_its_usage)
{
    test::temp_dir dir;
    test::run_result r = test::run(program, {}, dir.root);
    // Status 2 tells a missing argument from a rejected file, which gives 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: show_settings FILE\n");
}

} // namespace

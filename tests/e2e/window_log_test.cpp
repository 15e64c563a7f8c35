// The window's --log: the transcript of a session with the simulator, written through the
// same option parsing and the same writer the program's entry point uses.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/window_log.h"
#include "tests/e2e/session.h"

namespace {

std::vector<std::string> log_lines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
}

// What follows the time column.
std::string after_time(const std::string& line) {
    const size_t start = line.find_first_not_of(' ');
    return line.substr(line.find(' ', start));
}

TEST_F(Session, LogOptionWritesEveryFrameOfTheSession) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    const std::string path = std::string(folder) + "vmr410 window log.txt";
    const std::string command_line = "--log \"" + path + "\"";
    ASSERT_TRUE(window_log_open(log_option(command_line.c_str()).c_str()));
    start("--corrupt-every 3");
    start_steps();
    ASSERT_TRUE(press(IDC_REQA));
    ASSERT_TRUE(press(IDC_SELECT));
    ASSERT_TRUE(press(IDC_RATS));  // the third answer comes with a bad CHK
    window_log_close();

    const std::vector<std::string> lines = log_lines(path);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(" >  02 01 21 DD  REQA", after_time(lines[0]));
    EXPECT_EQ(" <  02 03 00 04 00 F8  status 00  ATQA 04 00 (UID single, bit-frame anticollision b3)",
              after_time(lines[1]));
    EXPECT_EQ(" >  02 01 24 DA  SELECT", after_time(lines[2]));
    EXPECT_EQ(" <  02 07 00 28 A4 3B 1C 72 01 62  status 00  SAK 28 (MIFARE Classic 1K + ISO/IEC "
              "14443-4)  UID A4 3B 1C 72  ISO14443-4 01",
              after_time(lines[3]));
    EXPECT_EQ(" >  02 01 25 D9  RATS", after_time(lines[4]));
    EXPECT_EQ(0u, after_time(lines[5]).find(" <  02 07 00 06 75 77 81 02 80 ")) << lines[5];
    EXPECT_NE(std::string::npos, lines[5].find("  checksum error")) << lines[5];
    DeleteFileA(path.c_str());
}

}  // namespace

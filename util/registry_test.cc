// The registry: matching over ten characters, replacing and releasing values,
// emptying by the empty name; the file existence test; temporary names.
#include "util/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/testutil.h"

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { putValue("", nullptr); }
    void TearDown() override {
        putValue("", nullptr);
        setObjectReleaser(nullptr);
    }
};

const char* text(void* v) {
    return static_cast<const char*>(v);
}

TEST_F(RegistryTest, UnknownNamesGiveTheEmptyText) {
    ASSERT_NE(getValue("NOWHERE"), nullptr);
    EXPECT_STREQ(text(getValue("NOWHERE")), "");
    EXPECT_STREQ(text(getValue("")), "");
    EXPECT_STREQ(text(getValue(nullptr)), "");
}

TEST_F(RegistryTest, PutReturnsThePreviousValueAndKeepsOneEntry) {
    int a = 1, b = 2;
    EXPECT_EQ(putValue("DIR", &a), nullptr);
    EXPECT_EQ(putValue("DIR", &b), &a);
    EXPECT_EQ(getValue("DIR"), &b);
    freeValue("DIR", 'X');
    EXPECT_STREQ(text(getValue("DIR")), "");  // no second entry behind it
}

TEST_F(RegistryTest, NamesMatchOverTenCharactersButFreeMatchesWholeNames) {
    int v = 7;
    EXPECT_EQ(putValue("TABLEDIRS01", &v), nullptr);
    EXPECT_EQ(getValue("TABLEDIRS0"), &v);
    EXPECT_EQ(getValue("TABLEDIRS01"), &v);
    EXPECT_EQ(getValue("TABLEDIRS09"), &v);
    EXPECT_STREQ(text(getValue("TABLEDIRS")), "");
    freeValue("TABLEDIRS01", 'X');
    EXPECT_EQ(getValue("TABLEDIRS0"), &v);
    freeValue("TABLEDIRS0", 'X');
    EXPECT_STREQ(text(getValue("TABLEDIRS0")), "");
}

TEST_F(RegistryTest, EmptyNameEmptiesTheRegistry) {
    int a = 1, b = 2;
    putValue("A", &a);
    putValue("B", &b);
    void* r = putValue("", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(text(r), "");
    EXPECT_STREQ(text(getValue("A")), "");
    EXPECT_EQ(putValue("B", &a), nullptr);  // new again
    freeValue("", 'C');                     // empties without releasing
    EXPECT_STREQ(text(getValue("B")), "");
    EXPECT_EQ(a, 1);
}

int released = 0;
void countRelease(void* v) {
    released += *static_cast<int*>(v);
}

TEST_F(RegistryTest, FreeReleasesByKind) {
    // 'C': a text the application allocated; the entry goes with it, also
    // when it was the last one registered (checked by the leak sanitizer).
    int first = 1;
    putValue("FIRST", &first);
    putValue("TEXT", new char[8]{"C:\\TMP\\"});
    freeValue("TEXT", 'C');
    EXPECT_STREQ(text(getValue("TEXT")), "");
    EXPECT_EQ(getValue("FIRST"), &first);

    // 'O': released through the application's releaser, when one is set.
    int object = 5;
    putValue("OBJ", &object);
    freeValue("OBJ", 'O');
    EXPECT_EQ(released, 0);
    putValue("OBJ", &object);
    setObjectReleaser(countRelease);
    freeValue("OBJ", 'O');
    EXPECT_EQ(released, 5);
    // Any other kind leaves the value alone; an unknown name does nothing.
    putValue("OBJ", &object);
    freeValue("OBJ", 'Z');
    freeValue("NONE", 'O');
    EXPECT_EQ(released, 5);
    EXPECT_STREQ(text(getValue("OBJ")), "");
}

TEST_F(RegistryTest, FileExistsCountsOrdinaryFilesOnly) {
    testutil::ScratchDir dir;
    testutil::writeAll(dir.file("a.dbf"), "x");
    testutil::writeAll(dir.file(".hidden"), "x");
    std::filesystem::create_directory(dir.path() / "sub");
    struct Case {
        std::string path;
        int exists;
    };
    const Case cases[] = {
        {dir.file("a.dbf"), 1}, {dir.file("*.dbf"), 1},  {dir.file("?.DBF"), 0},
        {dir.file("b.dbf"), 0}, {dir.file("sub"), 0},    {dir.file("s*"), 0},
        {dir.file(".hidden"), 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fileExists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(fileExists(nullptr), 0);
}

TEST_F(RegistryTest, TempFileNamesSkipExistingFiles) {
    testutil::ScratchDir dir;
    char name[TEMP_NAME_SIZE];
    // Nothing registered: names relative to the current directory.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(tempFileName(name), 0);
    EXPECT_STREQ(name, "TEMP0.TMP");
    testutil::writeAll("TEMP0.TMP", "");
    testutil::writeAll("TEMP1.TMP", "");
    tempFileName(name);
    EXPECT_STREQ(name, "TEMP2.TMP");
    // A folder under a name takes it as a file does.
    std::filesystem::create_directory("TEMP2.TMP");
    tempFileName(name);
    EXPECT_STREQ(name, "TEMP3.TMP");
    std::filesystem::remove("TEMP2.TMP");
    std::filesystem::current_path(here);

    // A registered directory is used as it stands.
    std::string prefix = dir.path().string() + "/";
    putValue("TMP_DIR", prefix.data());
    tempFileName(name);
    EXPECT_EQ(std::string(name), prefix + "TEMP2.TMP");
    char work[] = "C:\\WORK\\";
    putValue("TMP_DIR", work);
    tempFileName(name);
    EXPECT_STREQ(name, "C:\\WORK\\TEMP0.TMP");
    // A directory too long for the buffer gives no name instead of a cut one.
    std::string longDir(TEMP_NAME_SIZE, 'd');
    putValue("TMP_DIR", longDir.data());
    tempFileName(name);
    EXPECT_STREQ(name, "");
}

}  // namespace

/*
 * Tests the settings file by writing and reading values through the profile functions and
 * comparing the file byte for byte. The fixture gives each test a temporary folder of its own and
 * points the configuration variable at it, so the user's real settings are not touched. Tests that
 * care about the exact text write the file themselves and then read values from it or check what a
 * write changed. The path test works without the fixture and sets the environment variables
 * itself.
 */
#include "platform/settings/profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the scope and puts the old value back.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable is changed, because the pointer from getenv
        // may no longer be good after setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* name_;
    // Empty means that the variable was not set at all, which is restored by unsetting it. A
    // variable set to "" comes back as "".
    std::optional<std::string> old_;
};

class ProfileTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, so dir_ has to stay ahead of config_ and
    // file_, which both use it.
    ProfileTest()
        : dir_(make_dir()), config_("KORVANTIS_CONFIG_DIR", dir_.c_str()), file_(dir_ / "KORVANTIS.ini") {}
    ~ProfileTest() override { fs::remove_all(dir_); }

    static fs::path make_dir() {
        std::string tmpl = (fs::temp_directory_path() / "kv_profile_XXXXXX").string();
        // mkdtemp replaces the X characters in place with a unique ending, so it needs a buffer it
        // can write to, and tmpl then holds the real path.
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return tmpl;
    }

    // Binary mode here and in read() keeps line endings as they are, so tests can tell \r\n from
    // \n.
    void write(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    const std::string section{profile_section};
    fs::path dir_;
    EnvVar config_;
    fs::path file_;
};

TEST_F(ProfileTest, MissingFileReadsAsDefaults) {
    EXPECT_EQ(profile_path(), file_.string());
    EXPECT_EQ(GetProfileString(section, "LastFile", "none"), "none");
    EXPECT_EQ(GetProfileString(section, "LastFile"), "");
    EXPECT_EQ(GetProfileInt(section, "SRATE", 44100), 44100);
    // Reading must not create the file.
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ProfileTest, ValuesRoundTripExactly) {
    // These are values that a simple key=value line would lose or misread: outer blanks, quotes,
    // line breaks, control characters, and text that looks like a comment or a section.
    const std::string values[] = {
        "",
        "/home/me/patches/a.kv1",
        "  leading and trailing  ",
        "\"quoted\"",
        "line one\nline two\r\n",
        "tab\there, back\\slash, \x01 control",
        "a=b=c",
        "; not a comment",
        "[not a section]",
        "Grüße, Ελληνικά, 日本語",
        "\"",
    };
    int n = 0;
    for (const std::string& v : values) {
        const std::string key = "Key" + std::to_string(n++);
        ASSERT_TRUE(WriteProfileString(section, key, v)) << key;
    }
    // Reading starts only after all the values are written, so a value that broke its line and
    // damaged a neighbour would be noticed.
    n = 0;
    for (const std::string& v : values) {
        EXPECT_EQ(GetProfileString(section, "Key" + std::to_string(n++), "default"), v);
    }
    for (int v : {0, 1, -1, 44100, INT_MAX, INT_MIN}) {
        ASSERT_TRUE(WriteProfileInt(section, "Number", v));
        // The default of 7 is not among the values, so a failed read cannot pass for a good one.
        EXPECT_EQ(GetProfileInt(section, "Number", 7), v);
        EXPECT_EQ(GetProfileString(section, "Number"), std::to_string(v));
    }
}

TEST_F(ProfileTest, IntegersAreReadOnlyFromWholeDecimalNumbers) {
    write("[KORVANTIS]\n"
          "a = 42 \n"
          "b=+7\n"
          "c=-12\n"
          "d=12abc\n"
          "e=\n"
          "f=99999999999\n"
          "g=0x10\n"
          "h=1.5\n"
          "i= - 3\n");
    // The default -1 marks a refused number. Blanks around the number and a plus sign are
    // accepted. Trailing letters, an empty value, a value too large for int, hexadecimal, a
    // fraction and a gap after the minus sign are not.
    const std::pair<const char*, int> cases[] = {{"a", 42}, {"b", 7},  {"c", -12}, {"d", -1}, {"e", -1},
                                                 {"f", -1}, {"g", -1}, {"h", -1},  {"i", -1}};
    for (const auto& [key, expected] : cases) EXPECT_EQ(GetProfileInt(section, key, -1), expected) << key;
}

TEST_F(ProfileTest, NamesCompareIgnoringCaseAndKeepTheirStoredSpelling) {
    ASSERT_TRUE(WriteProfileString(section, "LastFile", "one"));
    EXPECT_EQ(GetProfileString("korvantis", "LASTFILE"), "one");
    EXPECT_EQ(GetProfileString("Korvantis", "lastfile"), "one");

    ASSERT_TRUE(WriteProfileString("korvantis", "LASTFILE", "two"));
    EXPECT_EQ(GetProfileString(section, "LastFile"), "two");
    // The second write used other spellings, yet only the value changed: the section and key keep
    // the form in which they were first stored.
    EXPECT_EQ(read(), "[KORVANTIS]\nLastFile=two\n");

    // Letters beyond ASCII fold too.
    ASSERT_TRUE(WriteProfileString(section, "Größe", "x"));
    EXPECT_EQ(GetProfileString(section, "GRÖSSE", "no"), "no"); // no special casing of ß
    // Only the cases of R, Ö and E differ here, and ß stands for itself in both spellings.
    EXPECT_EQ(GetProfileString(section, "GRÖßE"), "x");
}

TEST_F(ProfileTest, UnreadableLinesAreSkippedAndKeptOnWrite) {
    // The text opens with a UTF-8 byte order mark and mixes both kinds of line ending. A broken
    // section header still ends the section before it, so the keys below it belong to no readable
    // section. The later [korvantis] header continues the first block under another spelling.
    const std::string original = "\xEF\xBB\xBF; written by hand\r\n"
                                 "orphan=before any section\n"
                                 "[KORVANTIS]\r\n"
                                 "garbage without equals\n"
                                 "=no key\n"
                                 "Broken=\"unterminated\n"
                                 "BadEscape=\"a\\qb\"\n"
                                 "Latin1=caf\xE9\n"
                                 "  Good  =  value  \r\n"
                                 "Dup=first\n"
                                 "Dup=second\n"
                                 "[Broken section\n"
                                 "Hidden=under the broken header\n"
                                 "[\xFF\xFE]\n"
                                 "AlsoHidden=1\n"
                                 "[korvantis]\n"
                                 "Later=yes\n";
    write(original);

    EXPECT_EQ(GetProfileString(section, "Good"), "value");
    // Of two lines with the same key, the first one counts.
    EXPECT_EQ(GetProfileString(section, "Dup"), "first");
    EXPECT_EQ(GetProfileString(section, "Later"), "yes");
    for (const char* key :
         {"orphan", "garbage without equals", "Broken", "BadEscape", "Latin1", "Hidden", "AlsoHidden"}) {
        EXPECT_EQ(GetProfileString(section, key, "<unset>"), "<unset>") << key;
    }

    // Writing changes the one line of its key (keeping its line ending); nothing else moves.
    ASSERT_TRUE(WriteProfileString(section, "good", "new"));
    std::string expected = original;
    // The old line is 20 bytes long with its \r\n. The new one loses the blanks around key and
    // value, but keeps the stored spelling "Good" although the write asked for "good".
    expected.replace(expected.find("  Good  =  value  \r\n"), 20, "Good=new\r\n");
    EXPECT_EQ(read(), expected);

    // A new key goes after the last readable entry of the section's first block.
    ASSERT_TRUE(WriteProfileInt(section, "Fresh", 5));
    // The last readable entry of the first block is "Dup=second", so the new line stands right
    // before the broken header and not at the end of the second [korvantis] block.
    expected.insert(expected.find("[Broken section"), "Fresh=5\n");
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(GetProfileInt(section, "Fresh", 0), 5);
}

TEST_F(ProfileTest, ForeignSectionsAndCommentsArePreserved) {
    write("# other settings\n"
          "[Other]\n"
          "LastFile=theirs\n"
          "\n"
          "; ours\n"
          "[KORVANTIS]\n"
          "LastFile=ours\n"
          "\n"
          "[Third]\n"
          "x=1");
    ASSERT_TRUE(WriteProfileString(section, "LastFile", "mine"));
    ASSERT_TRUE(WriteProfileString(section, "UndoEnable", "1"));
    ASSERT_TRUE(WriteProfileInt("New Section", "Latency", 50));
    // UndoEnable follows the last entry of its section, ahead of the blank line, so the spacing
    // between sections survives. The text had no line end after "x=1"; one is added there, then a
    // blank line, before the new section.
    EXPECT_EQ(read(), "# other settings\n"
                      "[Other]\n"
                      "LastFile=theirs\n"
                      "\n"
                      "; ours\n"
                      "[KORVANTIS]\n"
                      "LastFile=mine\n"
                      "UndoEnable=1\n"
                      "\n"
                      "[Third]\n"
                      "x=1\n"
                      "\n"
                      "[New Section]\n"
                      "Latency=50\n");
    EXPECT_EQ(GetProfileString("Other", "LastFile"), "theirs");
    EXPECT_EQ(GetProfileString("third", "X"), "1");
}

TEST_F(ProfileTest, BadNamesAndValuesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(WriteProfileString(section, "Keep", "1"));
    const std::string before = read();
    // These names could not be read back as written. A "]" would end the header early, "=" would
    // split the key, and a leading "[", ";" or "#" would turn the line into something else. Outer
    // blanks would be trimmed, and control characters and broken UTF-8 are refused as well.
    const std::pair<std::string, std::string> names[] = {
        {"", "Key"},       {section, ""},      {"Sec]tion", "Key"},  {" KORVANTIS", "Key"},
        {section, "Key "}, {section, "a=b"},   {section, "[Key"},    {section, ";Key"},
        {section, "#Key"}, {section, "Ke\ny"}, {"Sec\ttion", "Key"}, {section, "Ke\xFFy"},
    };
    for (const auto& [sec, key] : names) EXPECT_FALSE(WriteProfileString(sec, key, "v")) << sec << "/" << key;
    // The value ends in the first byte of a two-byte UTF-8 character whose second byte never
    // comes.
    EXPECT_FALSE(WriteProfileString(section, "Value", "bad \xC3"));
    EXPECT_EQ(read(), before);
}

TEST_F(ProfileTest, AFileThatCannotBeReadIsNotOverwritten) {
    // The path exists but cannot be read as a file. A write must tell this from a missing file,
    // which it would simply create.
    fs::create_directory(file_); // a folder where the file should be
    fs::path inside = file_ / "keep";
    std::ofstream(inside) << "x";
    EXPECT_FALSE(WriteProfileString(section, "Key", "v"));
    EXPECT_EQ(GetProfileString(section, "Key", "default"), "default");
    EXPECT_TRUE(fs::exists(inside));
}

TEST_F(ProfileTest, WriteCreatesTheMissingFolder) {
    const fs::path nested = dir_ / "a" / "b";
    // Replaces the fixture's folder for this test and puts it back at the end. Neither of the two
    // nested levels exists yet.
    EnvVar config("KORVANTIS_CONFIG_DIR", nested.c_str());
    ASSERT_TRUE(WriteProfileString(section, "Key", "v"));
    EXPECT_TRUE(fs::exists(nested / "KORVANTIS.ini"));
    EXPECT_EQ(GetProfileString(section, "Key"), "v");
}

TEST(ProfilePath, FolderComesFromTheEnvironment) {
    struct Case {
        const char* config_dir;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // The first usable variable wins. The configuration folder is used directly, while the other
    // two get a subfolder added. An empty value counts as unset, and a relative XDG_CONFIG_HOME is
    // passed over in favour of HOME.
    const Case cases[] = {
        {"/cfg", "/xdg", "/home/me", "/cfg/KORVANTIS.ini"},
        {"", "/xdg", "/home/me", "/xdg/Wexmoor/KORVANTIS.ini"},
        {nullptr, "/xdg", "/home/me", "/xdg/Wexmoor/KORVANTIS.ini"},
        {nullptr, nullptr, "/home/me", "/home/me/.config/Wexmoor/KORVANTIS.ini"},
        {nullptr, "relative", "/home/me", "/home/me/.config/Wexmoor/KORVANTIS.ini"},
        {nullptr, "", "/home/me", "/home/me/.config/Wexmoor/KORVANTIS.ini"},
    };
    for (const Case& c : cases) {
        // All three variables are set or unset for each case, so the result does not depend on the
        // environment the tests run in, and the old values return after each round.
        EnvVar a("KORVANTIS_CONFIG_DIR", c.config_dir);
        EnvVar b("XDG_CONFIG_HOME", c.xdg);
        EnvVar h("HOME", c.home);
        EXPECT_EQ(profile_path(), c.expected)
            << (c.config_dir ? c.config_dir : "-") << " " << (c.xdg ? c.xdg : "-");
    }
}

} // namespace
} // namespace kv::platform

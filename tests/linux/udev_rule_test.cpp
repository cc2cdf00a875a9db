// Where udev finds the rule that gives the user at the seat the printers,
// as `check` reports it: the first folder with the rule's name decides, a
// rule turned off or not naming the vendor is no rule.
#include "platform/linux/udev_rule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::linux_usb::FindUdevRule;
using platform::linux_usb::kUdevRuleName;

// Each test gets a folder tree of its own under the temporary directory, and FindUdevRule is
// handed the two folders in it, so the rules installed on the machine running the test play no
// part. The constructor makes the tree and the destructor removes it.
class UdevRuleTest : public ::testing::Test {
public:
    UdevRuleTest() {
        std::random_device random;
        // The random number in the name keeps test processes that run at the same time out of each
        // other's tree.
        m_root = fs::temp_directory_path() / ("tessivon-udev-" + std::to_string(random()));
        fs::create_directories(Etc());
        fs::create_directories(Lib());
    }
    ~UdevRuleTest() override {
        // With the error_code overload a failed removal is ignored; the throwing one could end the
        // test program, because a destructor is noexcept by default.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path Etc() const { return m_root / "etc"; }
    fs::path Lib() const { return m_root / "lib"; }
    // The order is what the test relies on: etc comes before lib, so an entry in etc decides
    // first.
    std::vector<std::string> Folders() const { return {Etc().string(), Lib().string()}; }
    static void Write(const fs::path& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before FindUdevRule looks.
        std::ofstream(path, std::ios::binary) << text;
    }

    const std::string kShipped =
        "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"5e2a\", "
        "TAG+=\"uaccess\"\n";

private:
    fs::path m_root;
};

TEST_F(UdevRuleTest, TheFirstFolderWithTheRulesNameDecides) {
    struct Case {
        const char* name;
        std::function<void(UdevRuleTest&)> arrange;
        bool ok;
        const char* inDetail;
    };
    const Case cases[] = {
        {"nowhere", [](UdevRuleTest&) {}, false, "udev has no rule 70-tessivon-printer.rules"},
        {"in the package's folder",
         [](UdevRuleTest& t) { Write(t.Lib() / kUdevRuleName, t.kShipped); }, true,
         "lib/70-tessivon-printer.rules gives the user at the seat access"},
        {"turned off in /etc",
         [](UdevRuleTest& t) {
             Write(t.Lib() / kUdevRuleName, t.kShipped);
             // The good rule stays in lib, so this case fails only if the link in etc hides it.
             fs::create_symlink("/dev/null", t.Etc() / kUdevRuleName);
         },
         false, "leads to /dev/null"},
        {"replaced in /etc by one without the vendor",
         [](UdevRuleTest& t) {
             Write(t.Lib() / kUdevRuleName, t.kShipped);
             Write(t.Etc() / kUdevRuleName, "# nothing here\n");
         },
         false, "names no device of their vendor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each starts by clearing both places. fs::remove deletes
        // a symlink itself rather than its target, and a path that does not exist is no error.
        fs::remove(Etc() / kUdevRuleName);
        fs::remove(Lib() / kUdevRuleName);
        c.arrange(*this);
        const platform::AccessSetting setting = FindUdevRule(Folders());
        EXPECT_EQ(setting.id, "udev-rule");
        EXPECT_EQ(setting.ok, c.ok);
        EXPECT_NE(setting.detail.find(c.inDetail), std::string::npos) << setting.detail;
        // A fix is present exactly when the setting is not ok.
        EXPECT_EQ(setting.fix.empty(), c.ok) << setting.fix;
        if (!c.ok) {
            EXPECT_NE(setting.fix.find("udevadm control --reload"), std::string::npos);
        }
    }
}

}  // namespace

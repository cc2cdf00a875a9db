/*
 * Keeps registry keys as a tree of shared nodes, each holding its values and subkeys. Path-based
 * calls go through Lookup, which walks from the root and creates missing keys only for the setters
 * and AddKey. Opening a key hands out a SimKey that shares the node, so it sees later writes and
 * outlives the key's removal from the tree. AddInstalledPrinter builds on SetString to write two
 * keys that are tied together by the parent prefix.
 */
#include "platform/sim/sim_registry.h"

#include <cstdio>

#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_text.h"

namespace platform::sim {

using namespace platform::windows;

namespace {

// Splits at "\"; false for an empty component ("a\\b", "\a", "a\").
bool SplitPath(const WString& path, std::vector<WString>& parts) {
    parts.clear();
    // No parts is a valid result: it makes Lookup return the root.
    if (path.empty()) {
        return true;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find(u'\\', start);
        const WString part = path.substr(start, end == WString::npos ? WString::npos : end - start);
        // For "a\" the second pass starts at the path's length, which substr still accepts, and
        // gets an empty part.
        if (part.empty()) {
            return false;
        }
        parts.push_back(part);
        if (end == WString::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace

struct SimRegistry::Node {
    // isString tells which of text and number counts; the setters leave the other one empty or
    // zero.
    struct Value {
        WString name;
        bool isString;
        WString text;
        std::uint32_t number;
    };
    WString name;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<Value> values;
    // Checked only when this very key is opened; its subkeys still open and writes still reach it.
    bool openFails = false;

    std::shared_ptr<Node> Child(const WString& childName) const {
        for (const auto& child : children) {
            if (EqualNoCase(child->name, childName)) {
                return child;
            }
        }
        return nullptr;
    }

    // The pointer goes into the values vector, so adding a value may invalidate it.
    Value* FindValue(const WString& valueName) {
        for (auto& value : values) {
            if (EqualNoCase(value.name, valueName)) {
                return &value;
            }
        }
        return nullptr;
    }
};

namespace {

class SimKey : public IRegistryKey {
public:
    explicit SimKey(std::shared_ptr<SimRegistry::Node> node) : m_node(std::move(node)) {}

    bool QueryString(const WString& name, std::size_t bufferBytes, WString& value) override {
        const auto* found = m_node->FindValue(name);
        // The buffer is measured in bytes and must also hold the terminator: a text of 3
        // characters needs (3 + 1) * 2 = 8. On failure `value` stays untouched.
        if (found == nullptr || !found->isString ||
            (found->text.size() + 1) * sizeof(char16_t) > bufferBytes) {
            return false;
        }
        value = found->text;
        return true;
    }

    // Here the buffer counts characters, terminator included. False means either past the last
    // subkey or a name that does not fit.
    bool EnumSubkeyName(std::uint32_t index, std::size_t bufferChars, WString& name) override {
        if (index >= m_node->children.size()) {
            return false;
        }
        const WString& childName = m_node->children[index]->name;
        if (childName.size() + 1 > bufferChars) {
            return false;
        }
        name = childName;
        return true;
    }

private:
    std::shared_ptr<SimRegistry::Node> m_node;
};

}  // namespace

SimRegistry::SimRegistry() : m_root(std::make_shared<Node>()) {}

SimRegistry::~SimRegistry() = default;

// Null for a malformed path, or for a missing key when `create` is false. The path is split
// completely first, so a malformed one creates no keys at all.
std::shared_ptr<SimRegistry::Node> SimRegistry::Lookup(const WString& path, bool create) {
    std::vector<WString> parts;
    if (!SplitPath(path, parts)) {
        return nullptr;
    }
    std::shared_ptr<Node> node = m_root;
    for (const WString& part : parts) {
        std::shared_ptr<Node> child = node->Child(part);
        if (child == nullptr) {
            if (!create) {
                return nullptr;
            }
            child = std::make_shared<Node>();
            child->name = part;
            node->children.push_back(child);
        }
        node = child;
    }
    return node;
}

void SimRegistry::AddKey(const WString& path) { Lookup(path, true); }

void SimRegistry::SetString(const WString& keyPath, const WString& name, const WString& value) {
    const auto node = Lookup(keyPath, true);
    if (node == nullptr) {
        return;
    }
    // Overwriting keeps the name's first spelling but may change the value's type.
    if (auto* existing = node->FindValue(name)) {
        *existing = Node::Value{existing->name, true, value, 0};
    } else {
        node->values.push_back(Node::Value{name, true, value, 0});
    }
}

void SimRegistry::SetDword(const WString& keyPath, const WString& name, std::uint32_t value) {
    const auto node = Lookup(keyPath, true);
    if (node == nullptr) {
        return;
    }
    if (auto* existing = node->FindValue(name)) {
        *existing = Node::Value{existing->name, false, u"", value};
    } else {
        node->values.push_back(Node::Value{name, false, u"", value});
    }
}

void SimRegistry::RemoveKey(const WString& path) {
    std::vector<WString> parts;
    // An empty path means the root, which has no parent to be removed from.
    if (!SplitPath(path, parts) || parts.empty()) {
        return;
    }
    const WString leaf = parts.back();
    parts.pop_back();
    WString parentPath;
    for (const WString& part : parts) {
        parentPath += (parentPath.empty() ? u"" : u"\\") + part;
    }
    const auto parent = Lookup(parentPath, false);
    if (parent == nullptr) {
        return;
    }
    auto& children = parent->children;
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (EqualNoCase((*it)->name, leaf)) {
            // Drops only the tree's reference; an open SimKey still holds the node and everything
            // below it.
            children.erase(it);
            return;
        }
    }
}

// Does not create the key, so it has no effect before the key exists. The mark is lost when the
// key is removed and added again.
void SimRegistry::SetOpenFails(const WString& path, bool fails) {
    if (const auto node = Lookup(path, false)) {
        node->openFails = fails;
    }
}

std::unique_ptr<IRegistryKey> SimRegistry::OpenLocalMachineKey(const WString& subkey) {
    const auto node = Lookup(subkey, false);
    if (node == nullptr || node->openFails) {
        return nullptr;
    }
    return std::make_unique<SimKey>(node);
}

void AddInstalledPrinter(SimRegistry& registry, SimDevice& device, const WString& queueName,
                         const WString& prefix) {
    if (device.Config().installedName.empty()) device.Config().installedName = queueName;
    const DeviceConfig& config = device.Config();
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", static_cast<unsigned>(config.vendorId),
                  static_cast<unsigned>(config.productId));
    // 17 characters are 4 + 4 + 1 + 4 + 4: both prefixes, the "&" and two ids padded to four hex
    // digits, so 0x4b8 gives "04b8".
    const WString hardware(ids, ids + 17);
    const WString parentPrefix = prefix.empty() ? u"7&" + config.serial + u"&0" : prefix;
    registry.SetString(u"SYSTEM\\CurrentControlSet\\Enum\\USB\\" + hardware + u"\\" + config.serial,
                       u"parentIdPrefix", parentPrefix);
    // Only a to z change. Serial "ab1" without a prefix stores "7&ab1&0" above but ends the
    // instance id below with "7&AB1&0&0", so matching the two must ignore case.
    WString upper = parentPrefix;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c -= u'a' - u'A';
        }
    }
    registry.SetString(
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + queueName + u"\\PnPData",
        u"DeviceInstanceId", u"USBPRINT\\TESSIVONCARD\\" + upper + u"&0");
}

}  // namespace platform::sim

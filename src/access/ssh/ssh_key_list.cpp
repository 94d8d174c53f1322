#include "access/ssh/ssh_key_list.h"

#include <libssh/libssh.h>

#include <algorithm>

#include "storage/ascii.h"

namespace qm {

namespace {

// The key part of an entry, checked by libssh: an unknown type or a blob
// that is no key of its type is refused, so that a typo is reported
// instead of silently matching nothing.
bool IsPublicKey(const std::string& type, const std::string& blob) {
    const enum ssh_keytypes_e keyType = ssh_key_type_from_name(type.c_str());
    if (keyType == SSH_KEYTYPE_UNKNOWN) return false;
    ssh_key key = nullptr;
    const bool parsed = ssh_pki_import_pubkey_base64(blob.c_str(), keyType, &key) == SSH_OK;
    const bool matches = parsed && ssh_key_type(key) == keyType;
    ssh_key_free(key);
    return matches;
}

// The blank-separated words of `line`, as views into it.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t\r", at)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

}  // namespace

SshKeyList SshKeyList::Parse(const std::vector<std::string>& lines, std::vector<std::string>& problems) {
    SshKeyList list;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto words = Words(line);
        if (words.empty() || words.front().front() == '#') continue;
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        // A nickname may hold blanks: it runs up to the first key type.
        std::size_t typeAt = 1;
        while (typeAt < words.size() && ssh_key_type_from_name(std::string(words[typeAt]).c_str()) == SSH_KEYTYPE_UNKNOWN)
            ++typeAt;
        if (typeAt + 1 >= words.size()) {
            problems.push_back(where + "expected NICKNAME KEYTYPE BASE64 [comment]");
            continue;
        }
        const std::string type(words[typeAt]);
        std::string blob(words[typeAt + 1]);
        if (!IsPublicKey(type, blob)) {
            problems.push_back(where + "no " + type + " public key");
            continue;
        }
        const std::string_view nickname(words.front().data(),
                                        static_cast<std::size_t>(words[typeAt - 1].end() - words.front().begin()));
        list.byNickname_[FoldAscii(nickname)].push_back(std::move(blob));
    }
    return list;
}

bool SshKeyList::Lists(std::string_view blob) const {
    return std::any_of(byNickname_.begin(), byNickname_.end(), [blob](const auto& entry) {
        return std::find(entry.second.begin(), entry.second.end(), blob) != entry.second.end();
    });
}

bool SshKeyList::ListsFor(std::string_view nickname, std::string_view blob) const {
    const auto found = byNickname_.find(FoldAscii(nickname));
    return found != byNickname_.end() &&
           std::find(found->second.begin(), found->second.end(), blob) != found->second.end();
}

std::size_t SshKeyList::CountFor(std::string_view nickname) const {
    const auto found = byNickname_.find(FoldAscii(nickname));
    return found == byNickname_.end() ? 0 : found->second.size();
}

}  // namespace qm

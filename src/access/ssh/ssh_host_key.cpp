/*
 * Loads or makes the server's SSH host key and derives its SHA-256 fingerprint through libssh.
 * Load either reads the file or, when the file is missing and `make` is set, generates an Ed25519
 * key, exports it as base64 text and writes that text to the file. It then imports the text again
 * to prove libssh can use it, and computes the fingerprint. An empty fingerprint counts as
 * failure, and file errors surface as SshSetupError. Copy imports the kept text anew, so each
 * caller owns a separate key.
 */
#include "access/ssh/ssh_host_key.h"

#include "storage/text_file.h"

namespace qm {

namespace {

// `file` serves only the error message.
SshKey Import(const std::string& text, const std::filesystem::path& file) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        throw SshSetupError("The SSH host key " + file.string() + " is no private key libssh can read.");
    return SshKey(key);
}

// Returns an empty string when any libssh step fails. `pub` is freed on every path; the hash is
// freed only once it was made.
std::string FingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    ssh_key pub = nullptr;
    std::string text;
    if (ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
        ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        if (char* printable = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
            text = printable;
            ssh_string_free_char(printable);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(pub);
    return text;
}

std::string MakeKey(const std::filesystem::path& file) {
    ssh_key key = nullptr;
    char* text = nullptr;
    const bool made = ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
                      ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK;
    ssh_key_free(key);
    if (!made) throw SshSetupError("Cannot make an SSH host key for " + file.string() + ".");
    std::string pem(text);
    ssh_string_free_char(text);
    return pem;
}

}  // namespace

SshHostKey SshHostKey::Load(const std::filesystem::path& file, bool make) {
    SshHostKey host;
    try {
        // With `make` false, a missing file is read anyway, so the read's FileError reports it.
        if (std::filesystem::exists(file) || !make) {
            host.privateKey_ = ReadFileBytes(file);
        } else {
            host.privateKey_ = MakeKey(file);
            // Readable by the owner only, like every file the server writes.
            WriteFileAtomic(file, host.privateKey_);
            host.made_ = true;
        }
    } catch (const FileError& e) {
        throw SshSetupError(e.what());
    }
    host.fingerprint_ = FingerprintOf(Import(host.privateKey_, file).get());
    if (host.fingerprint_.empty()) throw SshSetupError("Cannot read the SSH host key " + file.string() + ".");
    return host;
}

// The empty path leaves the file name out of any error.
SshKey SshHostKey::Copy() const { return Import(privateKey_, {}); }

}  // namespace qm

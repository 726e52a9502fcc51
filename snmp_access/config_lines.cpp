#include "config_lines.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cctype>
#include <cstring>

namespace pelorix {
namespace {

// Whether the text names one of the tokens that set a default pass phrase
// or key (defPassphrase, defAuthPassphrase, defPrivPassphrase,
// def{Auth,Priv}MasterKey, def{Auth,Priv}LocalizedKey) or that replace the
// keys of a listed user record (userSetAuthPass, userSetPrivPass,
// userSet{Auth,Priv}Key, userSet{Auth,Priv}LocalKey), in any case.
bool names_credential(const char* text) {
    static const char* const kWords[] = {"passphrase", "masterkey", "localizedkey", "userset"};
    for (const char* p = text; *p != '\0'; ++p)
        for (const char* word : kWords) {
            const std::size_t n = std::strlen(word);
            std::size_t i = 0;
            while (i < n && p[i] != '\0' && std::tolower(static_cast<unsigned char>(p[i])) == word[i]) ++i;
            if (i == n) return true;
        }
    return false;
}

}  // namespace

ConfigLines::ConfigLines(int argc, char** argv) {
    // A line is the rest of an option word after its Y, or the next word;
    // a long option carries its line itself.
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-' || word[1] == '\0') continue;
        const bool longOption = word[1] == '-' && word[2] != '\0';
        if (!longOption && std::strchr(word + 1, 'Y') == nullptr) continue;
        mayCarry_ = true;
        if (names_credential(word) || (!longOption && i + 1 < argc && names_credential(argv[i + 1])))
            credentials_ = true;
    }
}

void ConfigLines::apply_remembered() { netsnmp_config_process_memories(); }

}  // namespace pelorix

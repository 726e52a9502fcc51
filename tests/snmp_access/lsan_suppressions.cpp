// Built into the tests only under AddressSanitizer. Net-SNMP's argument
// parser duplicates strings into the session record that snmp_open copies
// and nothing in its API frees; those leaks are the dependency's.
extern "C" const char *__lsan_default_suppressions() { return "leak:netsnmp_parse_args\n"; }

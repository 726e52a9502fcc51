/*
 * A host written in C, as a C program uses pelorix.h: every export called
 * once against the loopback snmpd whose port the ctest fixture wrote into
 * $PELORIX_AGENT_DIR/snmpd.port. Built with -Wall -Wextra -Werror as C99, so
 * that the header stays valid C. Exit status 0 when every call answered as
 * expected; each mismatch is printed.
 */
#include "pelorix.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "c_host: %s\n", what);
        ++failures;
    }
}

/* "127.0.0.1:PORT" of the fixture's snmpd, or 0 when there is none. */
static int agent_address(char* address, size_t length) {
    const char* dir = getenv("PELORIX_AGENT_DIR");
    char path[1024];
    FILE* file;
    int port = 0;
    if (dir == NULL) return 0;
#ifdef _WIN32
    snprintf(path, sizeof path, "%s%s/snmpd.port", dir[0] == '/' ? "Z:" : "", dir);
#else
    snprintf(path, sizeof path, "%s/snmpd.port", dir);
#endif
    file = fopen(path, "r");
    if (file == NULL) return 0;
    if (fscanf(file, "%d", &port) != 1) port = 0;
    fclose(file);
    snprintf(address, length, "127.0.0.1:%d", port);
    return port > 0;
}

int main(void) {
    char agent[64];
    char program[] = "c-host", version[] = "-v2c", community[] = "-c", name[] = "private";
    char timeout[] = "-t", seconds[] = "2", retries[] = "-r", count[] = "1";
    char* argv[10];
    const char* oids[2] = {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"};
    char first[256], second[256], written[256];
    char* buffers[2];
    Pelorix_session* session;

    buffers[0] = first;
    buffers[1] = second;
    if (!agent_address(agent, sizeof agent)) {
        fprintf(stderr, "c_host: no agent port (run through ctest)\n");
        return 1;
    }
    argv[0] = program;
    argv[1] = version;
    argv[2] = community;
    argv[3] = name;
    argv[4] = timeout;
    argv[5] = seconds;
    argv[6] = retries;
    argv[7] = count;
    argv[8] = agent;
    argv[9] = NULL;

    expect(Pelorix_startup() != 0, "Pelorix_startup reported no socket layer");
    session = Pelorix_connect(9, argv);
    expect(session != NULL, "Pelorix_connect gave no session");
    if (session != NULL) {
        expect(Pelorix_get(session, oids[0], first, sizeof first) == PELORIX_OK, "Pelorix_get failed");
        expect(strcmp(first, "iso.3.6.1.2.1.1.1.0 = STRING: \"Pelorix loopback agent\"") == 0,
               "Pelorix_get text differs");
        expect(Pelorix_gets(session, 2, oids, buffers, sizeof first) == PELORIX_OK, "Pelorix_gets failed");
        expect(strncmp(second, "iso.3.6.1.2.1.1.3.0 = Timeticks: ", 33) == 0, "Pelorix_gets text differs");
        expect(Pelorix_set(session, "1.3.6.1.2.1.1.6.0", "41 42 43", 'x', written, sizeof written) ==
                   PELORIX_OK,
               "Pelorix_set failed");
        expect(strcmp(written, "iso.3.6.1.2.1.1.6.0 = STRING: \"ABC\"") == 0, "Pelorix_set text differs");
        expect(Pelorix_disconnect(session) == 1, "Pelorix_disconnect did not close");
    }
    expect(Pelorix_get(NULL, oids[0], first, sizeof first) == PELORIX_NO_SESSION, "get on no session");
    expect(Pelorix_disconnect(NULL) != 0, "disconnect of no session");
    Pelorix_shutdown();
    return failures == 0 ? 0 : 1;
}

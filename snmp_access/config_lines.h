// Configuration lines in a connect's vector (-Y "token value" and
// --token=value). Net-SNMP's parser only remembers them, and applies what it
// remembered when it initialises, once per process: on every later connect a
// line would stay in memory for good and never be applied. So a connect
// applies the lines it remembered itself, at once, and forgets them; a vector
// that may carry such lines is parsed once beforehand as well, so that its
// lines are in force while its own session's defaults are worked out. Lines
// that set a default pass phrase or key are refused: as process-wide
// defaults they would sign later sessions that never named them. So are
// the lines that set a user's keys (userSetAuthPass and its kin): applied,
// they would free and replace the keys of a record that open sessions sign
// with, under their exchanges. Runs in
// connect, under its lock, on any host thread.
#ifndef PELORIX_CONFIG_LINES_H
#define PELORIX_CONFIG_LINES_H

namespace pelorix {

class ConfigLines {
public:
    ConfigLines(int argc, char** argv);

    // The vector may carry configuration lines: some option word holds a Y,
    // or is a long option. Never misses a line; may name a vector that has
    // none (then the extra parse costs a little time, nothing else).
    bool may_carry() const { return mayCarry_; }
    // A line may set a default pass phrase or key, or a user's keys: the
    // connect is refused before anything is parsed.
    bool sets_credentials() const { return credentials_; }

    // After each parse: the lines it remembered are applied and forgotten.
    static void apply_remembered();

private:
    bool mayCarry_ = false;
    bool credentials_ = false;
};

}  // namespace pelorix

#endif

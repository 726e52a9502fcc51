# Sourced by the demo's scripts: exports the demo's SNMPv3 pass phrases, each
# the environment's value if set, else the one in demo.settings next to this.
demo_settings="$(dirname "${BASH_SOURCE[0]}")/demo.settings"
for demo_name in PELORIX_DEMO_AUTH_PASS PELORIX_DEMO_PRIV_PASS; do
  [ -n "${!demo_name:-}" ] || printf -v "$demo_name" '%s' "$(sed -n "s/^$demo_name=//p" "$demo_settings")"
  export "${demo_name?}"
done
unset demo_name demo_settings

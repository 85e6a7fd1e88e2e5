# shellcheck shell=bash
# Sourced by setup.sh. The echo request before a LAN run goes through the
# echo helper when the kernel's ping_group_range leaves the user out (Debian
# 12's default "1 0" leaves everyone out), and the helper needs cap_net_raw
# for that, as the package's postinst gives it. A build replaces the file and
# with it the capability, so this runs after every build.
#
# give_echo_capability HELPER: gives HELPER cap_net_raw+ep when this user may
# (root, or sudo without a password); otherwise prints the one line to run.
give_echo_capability() {
  local helper="$1"
  # getcap and setcap live in /usr/sbin, which an ordinary user's PATH leaves out.
  local PATH="$PATH:/usr/sbin:/sbin"
  if getcap "$helper" 2>/dev/null | grep -q 'cap_net_raw[+=]ep'; then
    return 0
  fi
  local setcap_cmd=(setcap cap_net_raw+ep "$helper")
  if [ "$(id -u)" -eq 0 ]; then
    :
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    setcap_cmd=(sudo "${setcap_cmd[@]}")
  else
    setcap_cmd=()
  fi
  if [ "${#setcap_cmd[@]}" -gt 0 ] && "${setcap_cmd[@]}" 2>/dev/null; then
    echo "== gave the echo helper $helper cap_net_raw+ep (for the echo before a LAN run)"
    return 0
  fi
  echo "== the echo before a LAN run needs the echo helper's capability; run once as root:"
  echo "   sudo setcap cap_net_raw+ep $helper"
}

#!/usr/bin/env bash
# The package installed, without touching the system: dpkg runs in a chroot
# over an overlay of / whose changes go to a tmpfs, inside a mount and network
# namespace of their own that vanish with this script. There:
#   - dpkg -i runs the postinst; getcap shows cap_net_raw on the echo helper,
#     and no other file of the package holds a privilege;
#   - the user nobody, in a network namespace where the kernel's default
#     ping_group_range ("1 0") admits no group, programs a vardel-devsim on
#     127.0.0.1 with the installed vardel-cli;
#   - installed again where setcap fails (as on a file system without
#     capabilities), the helper is set-user-ID root instead and the same run
#     works.
# Needs root.
#   installed_test.sh DEB DEVSIM
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  deb=$(realpath "$1") devsim=$(realpath "$2")
  exec unshare --mount --net --propagation private bash "${BASH_SOURCE[0]}" --inside "$deb" "$devsim"
fi
deb=$2 devsim=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
devsim_pid=
cleanup() {
  [ -z "$devsim_pid" ] || kill "$devsim_pid" 2>/dev/null || true
  umount -R "$scratch/merged" 2>/dev/null || true
  umount "$scratch" 2>/dev/null || true
  rmdir "$scratch" 2>/dev/null || true
}
trap cleanup EXIT
mount -t tmpfs vardel-install-test "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/merged"
mount -t overlay vardel-install-test \
  -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/merged"
root=$scratch/merged
for dir in proc dev sys; do mount --rbind "/$dir" "$root/$dir"; done
mkdir -p "$root/run/vardel-test"
mount -t tmpfs vardel-install-test "$root/run/vardel-test"
chmod 755 "$root/run/vardel-test"
t=/run/vardel-test
cp "$deb" "$root$t/vardel.deb"
cp "$devsim" "$root$t/vardel-devsim"
# A firmware image of 5000 bytes whose signature at offset 64 is VQN1.
{ head -c 64 /dev/zero; printf VQN1VQN1VQ; head -c 4926 /dev/zero; } >"$root$t/fw.BIN"
chmod 644 "$root$t/fw.BIN"

inside() { chroot "$root" /bin/sh -euc "$1"; }
helper=/usr/libexec/vardel/vardel-echo

inside "ip link set lo up"
[ "$(inside 'cat /proc/sys/net/ipv4/ping_group_range' | tr -s '\t ' ' ')" = "1 0" ] ||
  fail "the namespace does not keep the kernel's default ping_group_range"

# One LAN run by nobody to a fresh simulator; the image must arrive whole.
lan_run_as_nobody() {
  rm -f "$root$t/received.bin" "$root$t/devsim.out"
  devsim_pid=$(inside "$t/vardel-devsim --tcp 0 --type VQN1 --out $t/received.bin --lifetime 60 \
    >$t/devsim.out 2>$t/devsim.err & echo \$!")
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^LISTENING //p' "$root$t/devsim.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "vardel-devsim did not start: $(cat "$root$t/devsim.err")"
  inside "setpriv --reuid 65534 --regid 65534 --clear-groups vardel-cli program --lang EN \
    --lan 127.0.0.1:$port $t/fw.BIN" >"$root$t/cli.out" 2>&1 ||
    fail "nobody's LAN run: $(cat "$root$t/cli.out")"
  # The simulator ends by itself once its device has been programmed.
  for _ in $(seq 100); do
    kill -0 "$devsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$devsim_pid" 2>/dev/null || fail "vardel-devsim did not end: $(cat "$root$t/devsim.err")"
  devsim_pid=
  cmp -s "$root$t/fw.BIN" "$root$t/received.bin" || fail "the device did not receive the image"
  grep -q 'Task accomplished' "$root$t/cli.out" || fail "no success line: $(cat "$root$t/cli.out")"
}

echo "-- dpkg -i"
inside "dpkg -i $t/vardel.deb" >"$root$t/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$root$t/dpkg.log")"
capability=$(inside "getcap $helper")
echo "$capability"
[ "$capability" = "$helper cap_net_raw=ep" ] || fail "getcap: '$capability'"
# Nothing else of the package holds a capability or a set-user/group-ID bit.
others=
while read -r file; do
  [ -f "$root$file" ] && [ "$file" != "$helper" ] || continue
  if [ -u "$root$file" ] || [ -g "$root$file" ] || [ -n "$(getcap "$root$file")" ]; then
    others+=" $file"
  fi
done < <(inside "dpkg -L vardel")
[ -z "$others" ] || fail "privileged besides the helper: $others"
[ "$(inside "stat -c %a $helper")" = 755 ] || fail "the helper is set-user-ID although setcap worked"
[ "$(inside "stat -c '%a %U %G' /etc/vardel/trusted-keys")" = "755 root root" ] ||
  fail "the postinst did not make /etc/vardel/trusted-keys root's, 0755"
lan_run_as_nobody
echo "nobody programmed the device through the helper's capability"

echo "-- a file system without capabilities: setcap fails, so set-user-ID root"
inside "mv /usr/sbin/setcap /usr/sbin/setcap.real && printf '#!/bin/sh\nexit 1\n' >/usr/sbin/setcap && chmod 755 /usr/sbin/setcap"
inside "dpkg -i $t/vardel.deb" >"$root$t/dpkg.log" 2>&1 || fail "dpkg -i again: $(cat "$root$t/dpkg.log")"
grep -q 'keeps no capabilities; making it set-user-ID root' "$root$t/dpkg.log" ||
  fail "the postinst did not say so: $(cat "$root$t/dpkg.log")"
[ "$(inside "stat -c '%a %U' $helper")" = "4755 root" ] || fail "not set-user-ID root"
[ -z "$(inside "getcap $helper")" ] || fail "the helper kept a capability"
lan_run_as_nobody
echo "nobody programmed the device through the set-user-ID helper"

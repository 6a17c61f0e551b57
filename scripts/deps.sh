#!/usr/bin/env bash
# Installs from Debian's packages what a fresh machine lacks, and is the only script that
# installs anything. Without an argument: what building and testing need (g++, CMake,
# GoogleTest, mtools and dosfstools, which the tests compare with, groff and python3, parted,
# sfdisk and qemu-img, which write the partition tables and VHDs the container tests read, and
# for the DOS build and the real DOS it runs on: clang, lld, the 32-bit C++ headers of
# g++-multilib, qemu-system-i386, and the BIOS images of Bochs, which the real-DOS test also
# boots on; losetup and mount, for loop devices and a small tmpfs).
# With arguments, the extra sets as well:
#
#   bash scripts/deps.sh fuzz       clang, for the libFuzzer targets
#   bash scripts/deps.sh bench      fatsort and time, for bench/run.sh
#   bash scripts/deps.sh profile    valgrind and strace, for bench/run.sh --profile
set -euo pipefail
need=()
want() {  # want PACKAGE COMMAND-OR-FILE...: the package, unless one of them is there
  local package=$1
  shift
  for thing in "$@"; do
    if [ "${thing#/}" != "$thing" ]; then [ -e "$thing" ] && return 0
    else command -v "$thing" >/dev/null 2>&1 && return 0; fi
  done
  need+=("$package")
}

want g++ g++ c++
want cmake cmake
want libgtest-dev /usr/include/gtest/gtest.h
want mtools mcopy
want dosfstools mkfs.fat /usr/sbin/mkfs.fat
want groff-base groff
want python3 python3
# The container tests compare with real writers of partition tables and VHDs.
want parted parted /usr/sbin/parted
want fdisk sfdisk /usr/sbin/sfdisk
want qemu-utils qemu-img
# Loop devices stand in for card readers, and a small tmpfs for a full one.
want mount losetup /usr/sbin/losetup /sbin/losetup
# The DOS build (the preset dos) and the real DOS kernel it is checked on.
want clang clang++
want lld ld.lld
want g++-multilib /usr/include/x86_64-linux-gnu/c++/12/32/bits/c++config.h
want qemu-system-x86 qemu-system-i386
# Bochs itself is not Debian's, whose CPU is a Pentium and which has no headless display: the
# real-DOS test runs builds with a 386 and a 486 from ../shared/dosmachines beside the source
# tree, or from the folder LN_DOS_MACHINES names.
want bochsbios /usr/share/bochs/BIOS-bochs-legacy
want vgabios /usr/share/vgabios/vgabios.bin
for set in "$@"; do
  case $set in
    fuzz) want clang clang++ ;;
    bench)
      want fatsort fatsort
      want time /usr/bin/time
      ;;
    profile)
      want valgrind valgrind
      want strace strace
      ;;
    *) echo "deps.sh: no set named $set (fuzz, bench or profile)" >&2; exit 1 ;;
  esac
done

if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "Installing ${need[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
fi

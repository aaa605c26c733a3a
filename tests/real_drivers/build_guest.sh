#!/usr/bin/env bash
# Builds the small Linux guest that runs dfut-cli on real serial drivers: the
# Debian kernel as an ELF vmlinux (booted through QEMU's PVH entry, which
# skips the bzImage's slow decompression under TCG), the USB serial modules,
# and an initramfs with busybox, dfut-cli, dfut-sim (for a pty inside the
# guest, the yardstick of the bench) and the libraries they load.
#
#   build_guest.sh DFUT_CLI DFUT_SIM GUEST_DIR
#
# The kernel is fetched and unpacked once into GUEST_DIR/kernel/; the
# initramfs is made again only when a program or a guest script changed.
# Exits 77 when the kernel package cannot be had.
set -euo pipefail

tool=$1
sim=$2
guest=$3
here=$(cd "$(dirname "$0")" && pwd)

kernel=$guest/kernel
vmlinux=$kernel/vmlinux
initramfs=$guest/initramfs.cpio

# What the guest loads, in dependency order; the 8250 driver is built in.
readonly MODULES=(
  drivers/usb/common/usb-common.ko
  drivers/usb/core/usbcore.ko
  drivers/usb/host/xhci-hcd.ko
  drivers/usb/host/xhci-pci.ko
  drivers/usb/serial/usbserial.ko
  drivers/usb/serial/ftdi_sio.ko
)

# The kernel package that linux-image-amd64 points at; its name changes with
# each point release, so it is looked up rather than written down.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}

# The ELF kernel inside a bzImage: the xz stream after the setup code.
extract_vmlinux() {
  local bzimage=$1 out=$2
  local offset
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$bzimage" | head -n 1 | cut -d: -f1)
  [[ -n $offset ]] || { echo "build_guest: no xz stream in $bzimage" >&2; return 1; }
  # xz stops reading after the stream; what follows it is of no interest.
  xz -dc --single-stream < <(tail -c +$((offset + 1)) "$bzimage") >"$out.part"
  mv "$out.part" "$out"
}

fetch_kernel() {
  local package
  package=$(kernel_package)
  if [[ -z $package ]]; then
    # The package lists may simply be missing on a fresh machine.
    apt-get update >/dev/null 2>&1 || true
    package=$(kernel_package)
  fi
  if [[ -z $package ]]; then
    echo "skipped: apt knows no kernel package behind linux-image-amd64"
    exit 77
  fi

  local download=$guest/download
  rm -rf "$download" "$kernel"
  mkdir -p "$download"
  # apt drops to its own user for downloads: let it write here.
  chmod 777 "$download"
  if ! (cd "$download" && apt-get download "$package" >/dev/null); then
    echo "skipped: apt-get download $package failed"
    exit 77
  fi

  local unpacked=$download/unpacked
  mkdir -p "$unpacked"
  local -a wanted=("./boot/vmlinuz-*")
  local module
  for module in "${MODULES[@]}"; do
    wanted+=("./lib/modules/*/kernel/$module")
  done
  dpkg-deb --fsys-tarfile "$download"/"$package"_*.deb | tar -x -C "$unpacked" --wildcards "${wanted[@]}"

  local staged=$guest/kernel.part
  rm -rf "$staged"
  mkdir -p "$staged"
  extract_vmlinux "$unpacked"/boot/vmlinuz-* "$staged/vmlinux"
  # Numbered in loading order, for the guest's init to load as listed.
  mkdir -p "$staged/modules"
  local number=0
  for module in "${MODULES[@]}"; do
    number=$((number + 1))
    mv "$unpacked"/lib/modules/*/kernel/"$module" "$staged/modules/$number-$(basename "$module")"
  done
  echo "$package" >"$staged/package"
  mv "$staged" "$kernel"
  rm -rf "$download"
}

# The initramfs tree: busybox, the programs with their loader and libraries at
# the paths the host has them, the modules, and the guest's init.
build_initramfs() {
  local root=$guest/root
  rm -rf "$root"
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,usr/bin}
  cp /bin/busybox "$root/bin/busybox"
  cp "$tool" "$root/usr/bin/dfut-cli"
  cp "$sim" "$root/usr/bin/dfut-sim"
  local library
  for library in $({ ldd "$tool" && ldd "$sim"; } | grep -o '/[^ ]*' | sort -u); do
    mkdir -p "$root/$(dirname "$library")"
    cp -L "$library" "$root/$library"
  done
  cp -r "$kernel/modules" "$root/modules"
  cp "$here/guest_init.sh" "$root/init"
  chmod 755 "$root/init"

  (cd "$root" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) >"$initramfs.part"
  mv "$initramfs.part" "$initramfs"
  rm -rf "$root"
}

mkdir -p "$guest"
if [[ ! -f $vmlinux ]]; then
  echo "build_guest: fetching and unpacking the kernel"
  fetch_kernel
  echo "build_guest: kernel $(cat "$kernel/package")"
fi
if [[ ! -f $initramfs || $tool -nt $initramfs || $sim -nt $initramfs || $here/guest_init.sh -nt $initramfs ||
  $0 -nt $initramfs ]]; then
  build_initramfs
fi

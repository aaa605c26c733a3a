#!/usr/bin/perl
# Prints the CRC-16/MODBUS of the image FILE zero-padded to whole 1024-byte
# blocks, as 0x and four hex digits: what the programs must say of the image
# they carry, worked out here without them.
#
#   image_crc.pl FILE
use strict;
use warnings;

my $path = shift or die "usage: image_crc.pl FILE\n";
open(my $file, '<:raw', $path) or die "$path: $!\n";
my $image = do { local $/; <$file> };
$image .= "\0" x ((1024 - length($image) % 1024) % 1024);

my $crc = 0xFFFF;
for my $byte (unpack('C*', $image)) {
    $crc ^= $byte;
    for (1 .. 8) {
        $crc = ($crc & 1) ? (($crc >> 1) ^ 0xA001) : ($crc >> 1);
    }
}
printf "0x%04x\n", $crc;

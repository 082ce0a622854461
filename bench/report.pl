# The tables of bench/run from its raw results:
#   perl report.pl RESULTS_DIR SIM_DIR ROUNDS ERASE_MS PROG_US READ_US
# RESULTS_DIR holds the guest's files: DEVICE.OP.TOOL ("seconds maxrss_kib
# status" per round), DEVICE.geometry, strace.OP.TOOL (strace -c); SIM_DIR
# the simulator's logs and its strace of the marks.
use strict;
use warnings;

my ($res, $sim, $rounds, $erase_ms, $prog_us, $read_us) = @ARGV;

sub median {
    my @v = sort { $a <=> $b } @_;
    return undef unless @v;
    return @v % 2 ? $v[$#v / 2] : ($v[@v / 2 - 1] + $v[@v / 2]) / 2;
}

# [seconds], [kib], failures of DEVICE.KEY
sub runs {
    my ($dev, $key) = @_;
    my (@s, @k);
    my $bad = 0;
    open my $f, '<', "$res/$dev.$key" or return ([], [], 0);
    while (<$f>) {
        my ($sec, $kib, $st) = split;
        push @s, $sec;
        push @k, $kib;
        $bad++ if $st != 0;
    }
    return (\@s, \@k, $bad);
}

# The raw floor's rounds: flash_erase + dd + rdcmp, summed per round.
sub raw_runs {
    my ($dev) = @_;
    my ($e, undef, $b1) = runs($dev, 'raw.erase');
    my ($w, undef, $b2) = runs($dev, 'raw.dd');
    my ($r, undef, $b3) = runs($dev, 'raw.read');
    my @sum = map { $e->[$_] + ($w->[$_] // 0) + ($r->[$_] // 0) } 0 .. $#$e;
    return (\@sum, [], $b1 + $b2 + $b3);
}

sub geometry {
    my ($dev) = @_;
    open my $f, '<', "$res/$dev.geometry" or return (0, 1, 1);
    my @g = split ' ', scalar <$f>;
    return @g;
}

my %label = (
    'write.flx' => 'flx write', 'write.flx-musl' => 'flx write (musl)',
    'write.flashcp' => 'flashcp', raw => 'flash_erase + dd + read-back',
    'write.loop' => 'loop.c emsv (flx\'s calls)',
    'erase.flx' => 'flx erase', 'erase.flx-musl' => 'flx erase (musl)',
    'erase.flash_erase' => 'flash_erase DEV 0 0',
);

sub get {
    my ($dev, $key) = @_;
    return $key eq 'raw' ? raw_runs($dev) : runs($dev, $key);
}

sub med_of { my ($s) = get(@_); return median(@$s); }

# One device's table: median, min, max, x flx (first row of each group),
# and for the timed device x floor and the no-delay time beside it.
sub table {
    my ($dev, $title, $floors, $plain) = @_;
    my ($size, $es, $ws) = geometry($dev);
    printf "== %s: %d KiB, %d KiB blocks, %d-byte pages; median of %d rounds, seconds\n",
        $title, $size / 1024, $es / 1024, $ws, $rounds;
    my $hdr = sprintf "%-30s %9s %9s %9s %7s", '', 'median', 'min', 'max', 'x flx';
    $hdr .= sprintf " %8s %8s %10s", 'x floor', 'x raw', 'no-delay' if $floors;
    for my $group (['write + verify of the 4 MiB image', 'write.flx', 'write.flx-musl', 'write.loop', 'write.flashcp', 'raw'],
                   ['erase of the whole device', 'erase.flx', 'erase.flx-musl', 'erase.flash_erase']) {
        my ($name, @keys) = @$group;
        print "$name\n$hdr\n";
        my $base = med_of($dev, $keys[0]);
        for my $key (@keys) {
            my ($s, undef, $bad) = get($dev, $key);
            next unless @$s;
            my $m = median(@$s);
            my @sorted = sort { $a <=> $b } @$s;
            my $line = sprintf "  %-28s %9.3f %9.3f %9.3f %7.3f", $label{$key}, $m, $sorted[0],
                $sorted[-1], $m / $base;
            if ($floors) {
                my $kind = $key =~ /^erase/ ? 'erase' : 'write';
                my $p = med_of($plain, $key);
                $line .= sprintf " %8.3f %8.3f %10s", $m / $floors->{$kind}, $m / $floors->{"raw $kind"},
                    defined $p ? sprintf('%.3f', $p) : '-';
            }
            $line .= "  FAILED $bad of " . scalar(@$s) if $bad;
            print "$line\n";
        }
    }
    print "\n";
}

# --- system calls --------------------------------------------------------
sub sim_syscalls {
    # The command's own calls: from the last MEMGETINFO (the preflight's
    # probe and the unlock's come first: each opens the device, asks it and
    # closes it) to its close. The write's calls before its first image read
    # (the image's seek to its offset) are once per run, no chunk's.
    my @log = do { open my $f, '<', "$sim/log.write" or die "$sim/log.write: $!"; <$f> };
    my ($start) = grep { $log[$_] =~ /MEMGETINFO/ } reverse 0 .. $#log;
    my (%n, @chunk, @before, %shape, $chunks);
    my $flush = sub { $shape{join ', ', @chunk}++ if @chunk; @chunk = () };
    for (@log[$start + 1 .. $#log]) {
        last if /^close /;
        my $what = /^read fd/ ? 'image read' : /^read mtd/ ? 'device read' : /^write mtd/ ? 'device write'
                 : /^lseek fd/ ? 'image lseek' : /^ioctl \S+ (\S+)/ ? $1 : /^(\S+)/ ? $1 : '?';
        if ($what eq 'image read') { $flush->(); $chunks++ }
        if ($chunks) { push @chunk, $what; $n{$what}++ } else { push @before, $what }
    }
    $flush->();
    my (%mark, $out);
    open my $s, '<', "$sim/strace.write" or die "$sim/strace.write: $!";
    while (<$s>) {
        $mark{w}++ if /write\(2, "\\10\\10\\10\[w\]"/;
        $mark{e}++ if /write\(2, "\\10\\10\\10\[e\]"/;
        $out++ if /write\(1,/;
    }
    my $blocks = $n{MEMERASE} // 0;
    print "== system calls of flx write, flx-sim (4 MiB image onto a simulated 4 MiB NOR, 64 KiB blocks)\n";
    printf "%d chunks of 1 KiB, %d blocks; layer calls from the simulator's log, marks from strace of flx-sim\n",
        $chunks, $blocks;
    my @floor = ('image read', 'mark [w]', 'device write', 'sync', 'lseek', 'device read');
    $n{'mark [w]'} = $mark{w} // 0;
    my $per = 0;
    printf "  per chunk: %s\n", join ', ', map {
        my $v = ($n{$_} // 0) / $chunks; $per += $v; sprintf '%s %.3g', $_, $v } @floor;
    my @extra = grep { my $k = $_; !grep { $_ eq $k } @floor, 'MEMERASE' } sort keys %n;
    printf "  beyond the floor per chunk: %s\n",
        @extra || $out ? join(', ', (map { sprintf '%s %.3g', $_, $n{$_} / $chunks } @extra),
                                    $out ? sprintf('stdout writes %.3g', $out / $chunks) : ()) : 'none';
    printf "  total per chunk %.3g (floor 6); per block: mark [e] %.3g, MEMERASE %.3g (floor 1 + 1)\n",
        $per + (@extra ? 0 : 0), ($mark{e} // 0) / ($blocks || 1), $blocks / ($blocks || 1);
    printf "  once, before the first chunk: %s\n", join ', ', @before if @before;
    print "  chunk shapes in the log:\n";
    printf "    %5d x %s\n", $shape{$_}, $_ for sort { $shape{$b} <=> $shape{$a} } keys %shape;

    my @elog = do { open my $e, '<', "$sim/log.erase" or die "$sim/log.erase: $!"; <$e> };
    my ($estart) = grep { $elog[$_] =~ /MEMGETINFO/ } reverse 0 .. $#elog;
    my %en;
    for (@elog[$estart + 1 .. $#elog]) {
        last if /^close /;
        my $what = /^read mtd/ ? 'device read' : /^ioctl \S+ (\S+)/ ? $1 : /^(\S+)/ ? $1 : '?';
        $en{$what}++;
    }
    my $eb = $en{MEMERASE} || 1;
    printf "  flx erase, per block: %s\n\n", join ', ', map { sprintf '%s %.3g', $_, $en{$_} / $eb } sort keys %en;
}

sub guest_strace {
    print "== system calls on the board's kernel (strace -c, mtdram, 4 MiB, 64 KiB blocks), per KiB of image\n";
    my %t;
    my @tools = ('write.flx', 'write.flashcp', 'erase.flx', 'erase.flash_erase');
    for my $tool (@tools) {
        open my $f, '<', "$res/strace.$tool" or next;
        while (<$f>) {
            my @w = split;
            next unless @w >= 5 && $w[0] =~ /^[\d.]+$/ && $w[-1] =~ /^[a-z_0-9]+$/ && $w[-1] ne 'total';
            $t{$tool}{$w[-1]} = $w[3];
        }
    }
    my %all;
    $all{$_}++ for map { keys %{$t{$_}} } @tools;
    printf "%-16s %s\n", 'syscall', join ' ', map { sprintf '%18s', $label{$_} } @tools;
    my %sum;
    for my $sc (sort keys %all) {
        my @c = map { $t{$_}{$sc} // 0 } @tools;
        next unless grep { $_ >= 8 } @c;  # start-up calls left out
        $sum{$tools[$_]} += $c[$_] for 0 .. $#c;
        printf "%-16s %s\n", $sc, join ' ', map { sprintf '%11d %6.3f', $_, $_ / 4096 } @c;
    }
    printf "%-16s %s\n\n", 'these, total', join ' ', map { sprintf '%11d %6.3f', $sum{$_}, $sum{$_} / 4096 } @tools;
}

sub memory {
    print "== peak memory (maxrss of wait4, KiB; mtdram runs; the runner alone: ",
        median(@{(runs('runner', 'self'))[1]}) // '-', " KiB)\n";
    for my $key ('write.flx', 'write.flx-musl', 'write.flashcp', 'erase.flx', 'erase.flx-musl',
                 'erase.flash_erase') {
        my (undef, $k) = runs('mtdram', $key);
        next unless @$k;
        my ($fc) = median(@{(runs('mtdram', $key =~ /^write/ ? 'write.flashcp' : 'erase.flash_erase'))[1]});
        my $m = median(@$k);
        printf "  %-28s %7d   x peer %.3f\n", $label{$key}, $m, $m / $fc;
    }
    print "\n";
}

sim_syscalls();
guest_strace();
memory();
table('mtdram', 'mtdram (memory speed: the tools\' own cost)');
table('nandsim0', 'nandsim without delays (the NAND stack\'s software cost under TCG)');

my ($size, $es, $ws) = geometry('nandsim');
my ($blocks, $pages) = ($size / $es, $size / $ws);
my %floor = (write => $blocks * $erase_ms / 1e3 + $pages * ($prog_us + $read_us) / 1e6,
             erase => $blocks * $erase_ms / 1e3 + $pages * $read_us / 1e6);
printf "== the timed device's delays: erase_delay=%d ms, programm_delay=%d us, access_delay=%d us (do_delays=1)\n",
    $erase_ms, $prog_us, $read_us;
printf "physical floor: write + verify %d x %d ms + %d x (%d + %d) us = %.3f s; erase with read-back %d x %d ms + %d x %d us = %.3f s\n",
    $blocks, $erase_ms, $pages, $prog_us, $read_us, $floor{write}, $blocks, $erase_ms, $pages, $read_us,
    $floor{erase};
for (['raw.erase', 'flash_erase of all blocks', $blocks, $erase_ms * 1e3],
     ['raw.dd', 'dd of 4 MiB onto erased flash', $pages, $prog_us],
     ['raw.read', 'read-back of 4 MiB (rdcmp)', $pages, $read_us],
     ['raw.read1k', 'the same in 1 KiB reads', $pages, $read_us]) {
    my ($key, $what, $n, $unit) = @$_;
    my ($t, $t0) = (med_of('nandsim', $key), med_of('nandsim0', $key));
    next unless defined $t && defined $t0;
    printf "  check: %-32s %8.3f s, without delays %.3f s: %.1f us per unit against %d us set (%d units; %.3f of the set total)\n",
        $what, $t, $t0, ($t - $t0) / $n * 1e6, $unit, $n, $t / ($n * $unit / 1e6);
}
# The kernel's own floor: the raw runs' medians (erase, program, read).
$floor{'raw write'} = med_of('nandsim', 'raw');
$floor{'raw erase'} = med_of('nandsim', 'raw.erase') + med_of('nandsim', 'raw.read');
printf "raw floor of this kernel (medians): write + verify %.3f s = %.3f x floor; erase + read-back %.3f s = %.3f x floor\n\n",
    $floor{'raw write'}, $floor{'raw write'} / $floor{write}, $floor{'raw erase'}, $floor{'raw erase'} / $floor{erase};
table('nandsim', 'nandsim with NOR-class delays', \%floor, 'nandsim0');

# flx's loop taken apart on the timed device (loop.c), against the same floor.
my @attr = (['write.loop', 'loop emsv (as flx write)'], ['attr.emv', 'loop emv (no sync)'],
            ['attr.em', 'loop em (no read-back, no sync)'], ['attr.msv', 'flash_erase, then loop msv']);
if (-e "$res/nandsim.attr.em") {
    my ($pre) = runs('nandsim', 'attr.pre-erase');
    my ($a0) = runs('nandsim', 'attr.em');
    printf "== flx's write loop taken apart (bench/guest/loop.c), nandsim with delays; median of %d rounds"
        . " (loop emsv: of the rounds above), seconds\n", scalar @$a0;
    printf "%-34s %9s %9s %9s\n", '', 'median', 'x floor', '- floor';
    my %fl = ('attr.em' => $blocks * $erase_ms / 1e3 + $pages * $prog_us / 1e6);
    my $flx = med_of('nandsim', 'write.flx');
    printf "  %-32s %9.3f %9.3f %9.3f\n", 'flx write', $flx, $flx / $floor{write}, $flx - $floor{write};
    my $raw = med_of('nandsim', 'raw');
    printf "  %-32s %9.3f %9.3f %9.3f\n", 'flash_erase + dd + read-back', $raw, $raw / $floor{write},
        $raw - $floor{write};
    for (@attr) {
        my ($key, $what) = @$_;
        my ($s) = runs('nandsim', $key);
        next unless @$s;
        my @v = @$s;
        @v = map { $v[$_] + ($pre->[$_] // 0) } 0 .. $#v if $key eq 'attr.msv';
        my $m = median(@v);
        my $fl = $fl{$key} // $floor{write};
        printf "  %-32s %9.3f %9.3f %9.3f%s\n", $what, $m, $m / $fl, $m - $fl,
            $key eq 'attr.em' ? '  (floor without reads)' : '';
    }
    print "\n";
}

# Verifies the DKIM signature of the message on standard input with Perl's
# Mail::DKIM, as a receiving server would, answering the key's DNS query
# from the arguments instead of DNS.
#
# Usage: perl verify.pl KEY_NAME RECORD < MESSAGE; prints "ok" or what
# failed. The message must be in its form on the wire (CR LF line ends).
use strict;
use warnings;

use Mail::DKIM::Verifier;
use Net::DNS;

my ($key_name, $record) = @ARGV;
{
    no warnings 'redefine';
    *Mail::DKIM::DNS::query = sub {
        my ($name, $type) = @_;
        $name =~ s/\.$//;
        if (lc $name eq lc $key_name && $type eq 'TXT') {
            # A TXT record holds strings of at most 255 bytes each.
            return Net::DNS::RR->new(name => $name, type => 'TXT',
                                     txtdata => [unpack '(a255)*', $record]);
        }
        $@ = 'NXDOMAIN';
        return;
    };
}

binmode STDIN;
my $dkim = Mail::DKIM::Verifier->new;
$dkim->PRINT($_) while <STDIN>;
$dkim->CLOSE;
print $dkim->result eq 'pass' ? "ok\n"
                              : "verify failed: " . $dkim->result_detail . "\n";

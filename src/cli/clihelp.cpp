#include "cli/cliarguments.h"

namespace {

const char kToolHelp[] =
    "Usage: kvarnctl [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "The exchanges of the radiation-monitoring installation KVARN-T from the\n"
    "command line: readings, settings, the clock, spectra and the archive, with\n"
    "the window's driver, variables and file formats.\n"
    "\n"
    "Options (anywhere on the line):\n"
    "  --port NAME     the line: COMn, a device path (/dev/ttyUSB0) or\n"
    "                  socket://HOST:PORT; overrides the line settings' port\n"
    "  --baud RATE     the transfer rate; overrides the line settings' rate\n"
    "  --config FILE   line settings from FILE (it must exist) instead of\n"
    "                  commport.cfg, which the window also uses: beside the\n"
    "                  program when its folder can be written, otherwise in\n"
    "                  $XDG_CONFIG_HOME/kvarn (~/.config/kvarn) once saved there;\n"
    "                  without any: COM1, 9600 baud, 1 stop bit, no parity,\n"
    "                  reply delay about 0.25 s\n"
    "  --device N      the installation's device number, 1 to 255 (default: the line\n"
    "                  settings' DeviceNumber, else 1)\n"
    "  --verbose       the line settings file in use and the exchange on standard\n"
    "                  error: \"-> \" requests, \"<- \" replies\n"
    "  --help          this text; COMMAND --help or help COMMAND: the command's\n"
    "\n"
    "Commands:\n"
    "  read GROUP...               read groups: common, alarm, counter, service,\n"
    "                              records, test\n"
    "  get NAME[:INDEX]...         read these variables\n"
    "  set NAME[:INDEX]=VALUE...   write these variables\n"
    "  sync-clock                  set the installation's clock from this computer\n"
    "  spectrum main|background    read a spectrum into .spc and/or CSV\n"
    "  archive                     read archive records, by number or by time, or\n"
    "                              only the new ones, into .daf and/or CSV\n"
    "  poll                        the test mode: reading and running mean\n"
    "  convert IN OUT              a .daf file as CSV, or a spectrum between .spc,\n"
    "                              .n42, .spe and .csv\n"
    "  peaks FILE                  the peaks of a spectrum with their net areas\n"
    "  report FILE.daf -o OUT.pdf  an archive period as a PDF report\n"
    "  ports                       the serial ports of this computer\n"
    "  passwd encode PLAIN OUT     scramble a plain password list\n"
    "  passwd decode FILE          print the plain list of a password file\n"
    "  export --db URL ...         records of the site database as .daf or CSV\n"
    "  status --db URL [--json]    every installation's state from the site database\n"
    "  copy-db --from URL --to URL a site database's rows into another database\n"
    "\n"
    "Values print as NAME=VALUE lines (NAME:INDEX=VALUE with an index), in the\n"
    "terminal's encoding; a variable the installation has no value for prints\n"
    "as NAME=. Files keep the program's formats (code page 1251); CSV files are\n"
    "UTF-8 with a header row, fields separated by \",\" and quoted with \"\"\" where\n"
    "needed, lines ended by LF.\n"
    "\n"
    "Exit status:\n"
    "  0  everything succeeded\n"
    "  1  an exchange failed (standard error names the variable; what was read\n"
    "     before is still printed or saved), or the installation kept another\n"
    "     value than the one written\n"
    "  2  a usage, configuration or file error, or a port that cannot be opened\n"
    "     (nothing was sent); or standard output could not be written\n";

const char kReadHelp[] =
    "Usage: kvarnctl read GROUP...\n"
    "\n"
    "Reads each group's variables, one exchange per variable, and prints one\n"
    "NAME=VALUE line per variable in the group's order:\n"
    "  common    DATETIME SERIALN DRYCONTACTIN DRYCONTACTOUT DRYCONTACTTHR RESOURCE\n"
    "  alarm     BAS_SIRENE BAS_INDICATOR (the alarm unit)\n"
    "  counter   KOEFFICIENT ALARM1 ALARM2 ALARM1ON ALARM2ON STATUS ACTIVITY\n"
    "            DURATIONTIME\n"
    "  service   SELFBACKGROUND CURRENT UWORK OFFSETU0 OFFSETI0 TEMPERATURE\n"
    "  records   NUMOFRECORDS (the number of archive records)\n"
    "  test      ACTIVITY, the raw reading\n"
    "A group that fails prints the variables read before the failure; the\n"
    "following groups are still read.\n"
    "\n"
    "Example: kvarnctl read common counter\n";

const char kGetHelp[] =
    "Usage: kvarnctl get NAME[:INDEX]...\n"
    "\n"
    "Reads exactly these variables, in the order given, and prints them as\n"
    "NAME=VALUE (NAME:INDEX=VALUE). Names and indexes are letters, digits and _.\n"
    "\n"
    "Examples: kvarnctl get ACTIVITY STATUS\n"
    "          kvarnctl get DATETIME:A001 ACTIVITY:A001   (archive record 1)\n";

const char kSetHelp[] =
    "Usage: kvarnctl set NAME[:INDEX]=VALUE...\n"
    "\n"
    "Writes exactly these variables, in the order given, and prints the values\n"
    "the installation echoed. A value cannot hold \";\", \":\" or control\n"
    "characters, nor start with \"??\". Numbers use \".\" as decimal separator.\n"
    "When the installation keeps another value than the one written (it refused\n"
    "it), standard error says so and the exit status is 1.\n"
    "\n"
    "Example: kvarnctl set ALARM1=1000 ALARM2=5000 BAS_SIRENE=0\n";

const char kSyncClockHelp[] =
    "Usage: kvarnctl sync-clock\n"
    "\n"
    "Writes DATETIME from this computer's clock (local time, as\n"
    "dd/mm/yyyy hh.mm.ss) and prints the installation's answer. Only DATETIME\n"
    "is written.\n";

const char kSpectrumHelp[] =
    "Usage: kvarnctl spectrum main|background [-o FILE.spc] [--csv FILE]\n"
    "\n"
    "Reads the main or the background spectrum (1024 channels) and saves it as\n"
    "the program's spectrum file and/or as CSV: a header row \"channel,count\"\n"
    "and 1024 rows. --csv - writes the CSV to standard output. A progress bar\n"
    "shows on standard error when it is a terminal.\n";

const char kArchiveHelp[] =
    "Usage: kvarnctl archive [--vars NAME,...] [--step N] [--from N] [--to N]\n"
    "                        [--since TIME] [--until TIME] [--dry-run]\n"
    "                        ([-o FILE.daf] [--csv FILE] | --append FILE.daf |\n"
    "                         --append-csv FILE.csv)\n"
    "\n"
    "Reads NUMOFRECORDS, then records FROM, FROM+STEP, ... up to TO, and saves\n"
    "them as the program's archive file (with the descriptions of the chosen\n"
    "variables) and/or as CSV with a header row of the variable names.\n"
    "  --vars    archive variables, in the order wanted (default DATETIME,ACTIVITY):\n"
    "            DATETIME SERIALN DRYCONTACTIN DRYCONTACTOUT DRYCONTACTTHR\n"
    "            KOEFFICIENT ALARM1 ALARM2 ALARM1ON ALARM2ON STATUS ACTIVITY\n"
    "  --step    every n-th record (default 1)\n"
    "  --from    first record (default 1)\n"
    "  --to      last record (default: the last one)\n"
    "As in the window, a step below 1 is 1 and the range is limited to the\n"
    "records there are. When a record fails, the records read before it are\n"
    "still saved (exit status 1). --csv - writes the CSV to standard output.\n"
    "\n"
    "By time, instead of --from and --to:\n"
    "  --since TIME   from the first record at or after TIME\n"
    "  --until TIME   up to the last record at or before TIME\n"
    "TIME is the installation's local time: YYYY-MM-DD[ HH:MM[:SS]] or\n"
    "dd/mm/yyyy hh.mm.ss. The records are found by bisection over their\n"
    "DATETIME, about 17 reads for 100 000 records, before the range is read.\n"
    "A record whose DATETIME does not read as a time is stepped over, and times\n"
    "that go backwards are read through one by one; standard error says so.\n"
    "\n"
    "Only what is new:\n"
    "  --append FILE.daf       read the records after the last one in FILE (by\n"
    "  --append-csv FILE.csv   its DATETIME) and add them to it. The file's\n"
    "                          columns are read (--vars, if given, must name the\n"
    "                          same ones, or nothing is sent: exit status 2);\n"
    "                          --until may end the range. FILE is written anew\n"
    "                          through a temporary file, so a run cut off (power,\n"
    "                          kill) leaves it as it was; when an exchange fails,\n"
    "                          the records read before it are added (exit status\n"
    "                          1) and the next run goes on after them. A FILE\n"
    "                          that is not there yet gets the whole archive.\n"
    "  --dry-run   print the range that would be read, its record count and its\n"
    "              estimated line time at the line's rate; only NUMOFRECORDS and\n"
    "              the search's DATETIME reads are sent, and no file is written.\n"
    "\n"
    "Examples:\n"
    "  kvarnctl archive --since \"2026-12-06 06:00\" --until \"2026-12-07 06:00\" \\\n"
    "                   --vars DATETIME,ACTIVITY,STATUS -o night.daf\n"
    "  kvarnctl archive --append /srv/kvarn/archive.daf --dry-run\n"
    "A nightly download from cron (crontab -e), at 06:10 every day:\n"
    "  10 6 * * *  kvarnctl --config /srv/kvarn/commport.cfg archive \\\n"
    "              --append /srv/kvarn/archive.daf 2>>/srv/kvarn/archive.log\n";

const char kPollHelp[] =
    "Usage: kvarnctl poll [--interval S] [--count N]\n"
    "\n"
    "The test mode: starts a new running mean, then reads ACTIVITY every S\n"
    "seconds (1 to 255, default 10, as the window's test mode) and prints one\n"
    "line per reading:\n"
    "  HH:MM:SS RAW MEAN\n"
    "local time, the raw reading and the running mean of the distinct readings\n"
    "so far (three significant digits, as the window shows it); an empty text\n"
    "prints as \"-\". Without --count it runs until interrupted (Ctrl+C, SIGTERM),\n"
    "which ends it with status 0 unless a reading failed.\n";

const char kConvertHelp[] =
    "Usage: kvarnctl convert IN OUT\n"
    "\n"
    "Writes an archive file (.daf) as CSV (OUT ends with .csv, or is - for\n"
    "standard output): the archive's variable names and records.\n"
    "\n"
    "Converts a spectrum between the program's .spc, ANSI N42.42 XML (.n42), IAEA\n"
    "SPE (.spe) and CSV (.csv), by the names' suffixes; - writes CSV on standard\n"
    "output. CSV is \"channel,count\" and 1024 rows, with an energy_kev column\n"
    "between them once the spectrum is calibrated. An .n42 file may hold the\n"
    "background spectrum too; the other formats hold one spectrum and take the\n"
    "main one (standard error says so). The .spc keeps no times or date, so\n"
    "none is written. A .spc converted to .n42 or .spe and back is the same\n"
    "file, byte for byte. Files are read strictly: one without exactly 1024\n"
    "channels of whole counts is refused with the reason. Nothing is sent.\n";

const char kPeaksHelp[] =
    "Usage: kvarnctl peaks FILE [--background FILE] [--threshold SIGMA] [--csv]\n"
    "\n"
    "Finds the peaks of a spectrum (.spc, .n42, .spe or .csv) and fits each by\n"
    "least squares with Poisson weights: a Gaussian, or up to three sharing one\n"
    "width, on a straight continuum. One line per peak: number, centroid\n"
    "channel, energy in keV through the file's calibration, FWHM in channels,\n"
    "net area above the continuum with its 1 sigma, the channels of the fitted\n"
    "region, and the nuclide whose gamma line lies within the FWHM (Pb-214,\n"
    "Bi-214, Pb-212, Tl-208, Ac-228, K-40, Cs-137). Nothing is sent.\n"
    "\n"
    "  --background FILE  subtract this spectrum first (counted for the same\n"
    "                     time); its counts add to the variances\n"
    "  --threshold SIGMA  the significance a peak needs, 1 to 100 (default 3)\n"
    "  --csv              CSV on standard output, with the columns\n"
    "                     channel,energy_kev,fwhm_channels,net_area,\n"
    "                     net_area_sigma,continuum,reduced_chi2,nuclide\n"
    "                     (continuum: the fitted continuum's counts within one\n"
    "                     FWHM either side of the centroid)\n";

const char kReportHelp[] =
    "Usage: kvarnctl report FILE.daf [--since TIME] [--until TIME] -o REPORT.pdf\n"
    "       kvarnctl report --db URL --installation NAME [--since TIME] [--until TIME]\n"
    "                       -o REPORT.pdf\n"
    "\n"
    "Writes the report of an archive file's period as PDF (A4 portrait): the\n"
    "installation's serial number, the period and the variables; the figures of\n"
    "ACTIVITY (count, least, greatest, mean, standard deviation, mean weighted by\n"
    "time, time above ALARM1 and ALARM2), its chart with the thresholds and every\n"
    "exceedance with its start, end and peak; then the period's records, as\n"
    "many pages as they take. --since and --until (as for archive) bound the\n"
    "period by the records' DATETIME; without them, every record. Nothing is\n"
    "sent, and no display is needed (it runs from cron). The file is written\n"
    "whole or not at all.\n"
    "  --db URL, --installation NAME\n"
    "                  the records the site database holds for that installation\n"
    "                  (as export takes them) instead of an archive file\n";

const char kPortsHelp[] =
    "Usage: kvarnctl ports\n"
    "\n"
    "Lists the serial ports of this computer, one per line: the name to give\n"
    "--port, then what the system says about the port (description, maker,\n"
    "serial number, USB vendor:product), and for a USB adapter its stable path\n"
    "in /dev/serial/by-id/, which names the adapter itself and stays the same\n"
    "when it is plugged into another socket: give that path to --port or write\n"
    "it as PortNumber in commport.cfg.\n"
    "\n"
    "A port that cannot be opened is named with the reason: no such device,\n"
    "permission denied (with the group to join), in use by another program, or\n"
    "not a serial device.\n";

const char kPasswdHelp[] =
    "Usage: kvarnctl passwd encode PLAIN OUT\n"
    "       kvarnctl passwd decode FILE\n"
    "\n"
    "encode reads a plain password list (one \"PRIVILEGE PASSWORD\" line per\n"
    "entry, code page 1251) and writes it scrambled as OUT; the scrambling\n"
    "depends on OUT's file name, so write it under the name it will be used by\n"
    "(kvarn.pwd). decode prints the plain list of a scrambled file; control\n"
    "characters in it are shown escaped (\\x1b) and the exit status is then 1,\n"
    "as it is for a list of more than 4096 lines (the rest are not read).\n";

const char kCopyDbHelp[] =
    "Usage: kvarnctl copy-db --from URL --to URL\n"
    "\n"
    "Copies a site database's installations, archive records, live readings and\n"
    "events into another database (SQLite to PostgreSQL, or back), in batches\n"
    "of one transaction each, without asking any installation again. A copy\n"
    "that was stopped is run again and goes on: records already there are\n"
    "left as they are, readings and events are copied after the newest one\n"
    "there. The collector, pointed at the new database, then fetches only the\n"
    "records after the newest copied. An installation whose serial number\n"
    "differs from the one stored under its name in the target is refused.\n"
    "  --from URL   the database read (an existing one; read only)\n"
    "  --to URL     the database written (made when missing)\n"
    "Exit status: 0 everything copied, 2 a database that cannot be opened,\n"
    "read or written (what was copied before stays).\n";

const char kExportHelp[] =
    "Usage: kvarnctl export --db URL --installation NAME [--since TIME]\n"
    "                       [--until TIME] -o FILE.daf|FILE.csv|-\n"
    "       kvarnctl export --db URL --list\n"
    "       kvarnctl export --db URL --format eurdep --config SITE.conf\n"
    "                       [--installation NAME]... --since TIME --until TIME\n"
    "                       [--period 1h|10min] -o FILE|-\n"
    "\n"
    "Writes the archive records that kvarn-collect stored for one installation\n"
    "of the site, oldest first: as the program's archive file (.daf, which the\n"
    "window loads) or as CSV (.csv, or - for standard output), with DATETIME and\n"
    "every variable that holds a value in the range. Values exactly as the\n"
    "installation gave them; one it had none for is written as @@.\n"
    "  --db URL        sqlite:PATH (an existing file) or\n"
    "                  postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME, for a\n"
    "                  local server also ...@localhost/DBNAME?host=/run/postgresql\n"
    "  --since TIME    from this time of the installation's clock on\n"
    "  --until TIME    up to this time (both as in archive: YYYY-MM-DD[ HH:MM[:SS]]\n"
    "                  or dd/mm/yyyy hh.mm.ss); records whose DATETIME reads as\n"
    "                  no time are left out when either is given\n"
    "  --list          one line per installation: its record count, first and\n"
    "                  last DATETIME, serial number and last live reading (UTC)\n"
    "Nothing is sent to an installation. A database that cannot be opened or is\n"
    "of another schema version, and an unknown installation, give exit status 2.\n"
    "\n"
    "--format eurdep writes one EURDEP 2.1 message for a monitoring network: per\n"
    "installation (all of the site file's, or those named) and per hour or 10\n"
    "minutes the mean ACTIVITY of its records, faulty ones (STATUS) left out.\n"
    "The localities (LocalityCode=, LocalityName=, Latitude=, ...) and each\n"
    "installation's TimeZone= come from the site file given with --config.\n"
    "  --since, --until  UTC (YYYY-MM-DD HH:MM) unless a zone follows\n"
    "                    (2026-12-01T00:00+03:00); widened to whole periods\n"
    "  --period          1h (the default) or 10min\n"
    "\n"
    "Example: kvarnctl export --db sqlite:/var/lib/kvarn/site.db \\\n"
    "                         --installation hall-1 --since 2026-12-01 -o hall-1.daf\n"
    "         kvarnctl export --db sqlite:/var/lib/kvarn/site.db --format eurdep \\\n"
    "                         --config /etc/kvarn/collect.conf --since 2026-12-01 \\\n"
    "                         --until 2026-12-02 -o RU202612020000.EUR\n";

const char kStatusHelp[] =
    "Usage: kvarnctl status --db URL [--installation NAME]... [--json]\n"
    "\n"
    "The state of every installation kvarn-collect gathers into the site\n"
    "database, one line each, those needing attention first (marked !): link,\n"
    "last activity with its time and age, alarm level, fault bits, stored\n"
    "records and the newest one's DATETIME. An installation needs attention\n"
    "when in alarm, with a fault bit, without link, without data for three poll\n"
    "intervals (five minutes when the database does not know them) or with\n"
    "readings that stopped changing.\n"
    "  --db URL            as for export\n"
    "  --installation NAME only these installations (repeatable)\n"
    "  --json              an array of objects: installation, serialn, link\n"
    "                      (up, lost, stale), since, activity, at, alarm (0, 1,\n"
    "                      2; null before any reading), faults, stuck, records,\n"
    "                      newest_record, attention\n"
    "The database is only read. Exit status 0 when no installation needs\n"
    "attention, 3 when any does, 2 when the database cannot be read or holds no\n"
    "installation of that name.\n";

} // namespace

QString CliHelpText(TCliCommand command)
{
    const char *text = kToolHelp;
    switch (command) {
    case TCliCommand::Read: text = kReadHelp; break;
    case TCliCommand::Get: text = kGetHelp; break;
    case TCliCommand::Set: text = kSetHelp; break;
    case TCliCommand::SyncClock: text = kSyncClockHelp; break;
    case TCliCommand::Spectrum: text = kSpectrumHelp; break;
    case TCliCommand::Archive: text = kArchiveHelp; break;
    case TCliCommand::Poll: text = kPollHelp; break;
    case TCliCommand::Convert: text = kConvertHelp; break;
    case TCliCommand::Ports: text = kPortsHelp; break;
    case TCliCommand::Passwd: text = kPasswdHelp; break;
    case TCliCommand::Report: text = kReportHelp; break;
    case TCliCommand::Export: text = kExportHelp; break;
    case TCliCommand::Peaks: text = kPeaksHelp; break;
    case TCliCommand::Status: text = kStatusHelp; break;
    case TCliCommand::CopyDb: text = kCopyDbHelp; break;
    case TCliCommand::None:
    case TCliCommand::Help: break;
    }
    return QString::fromUtf8(text);
}

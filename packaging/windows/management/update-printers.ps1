# Remediation script for Intune Remediations (or a Configuration Manager
# program): updates every attached card printer that the catalog named in
# updater.conf has a newer firmware for, without a question, and ends with
# the updater's own exit code:
#   0          every printer updated, up to date or without firmware of its family
#   1          a printer failed or could not be asked, or the catalog could not be used
#   2          wrong command line or no catalog named
#   3          no card printer attached
#   129, 130   stopped from outside (sign-out, shutdown, Ctrl+C)
# The JSON document (one object per printer) goes to the tool's output.
$program = Join-Path $env:ProgramFiles 'Tessivon Updater\tessivon-updater.exe'
# Capturing the output makes PowerShell wait for the windowed program.
$document = & $program update --all --yes --json
$code = $LASTEXITCODE
Write-Output ($document -join "`n")
exit $code

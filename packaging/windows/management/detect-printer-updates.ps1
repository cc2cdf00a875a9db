# Detection script for Intune Remediations (or a Configuration Manager
# configuration item): asks every attached card printer for its version and
# sets it beside the firmware catalog named in updater.conf; nothing else is
# sent to a printer.
#   exit 0: compliant, no printer would be updated
#   exit 1: not compliant, at least one printer is behind (the remediation
#           script then runs)
#   any other code: the station could not be checked; it is the updater's
#           own code, and its reason is on standard error
$program = Join-Path $env:ProgramFiles 'Tessivon Updater\tessivon-updater.exe'
# Capturing the output makes PowerShell wait for the windowed program.
$document = & $program updates --json
$code = $LASTEXITCODE
if ($code -eq 0) {
    Write-Output 'Every card printer is up to date.'
    exit 0
}
if ($code -eq 100) {
    $behind = ($document | Out-String | ConvertFrom-Json).printers |
        Where-Object { $_.action -eq 'update' } |
        ForEach-Object { "$($_.name) ($($_.serial)): $($_.installed) -> $($_.available)" }
    Write-Output ("Behind the catalog: " + ($behind -join '; '))
    exit 1
}
Write-Error "tessivon-updater updates ended with exit code $code"
exit $code

// Installed by the tervalon package. Firefox looks for new add-ons in its
// system folders (/usr/share/mozilla/extensions) at each start, not only a
// while after it: the companion installed there then runs at the next start
// also in a profile that existed before, rather than one start later.
// Nothing else changes: which add-ons run unsigned is Debian's own setting.
pref("extensions.startupScanScopes", 8);

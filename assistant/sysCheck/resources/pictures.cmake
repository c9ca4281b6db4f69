# The pictures of the check pages: each drawn once as an SVG source and rendered to PNG at the
# size the pages show it. Columns: source, resource path (below ":/"), width, height. The large
# set under big/ is drawn at twice the size for the screens that choose it.
set(VELMORA_SYSCHECK_PICTURES
  test-1.svg        Check/Resources/skin2/check/test-1.png       82  73
  test-2.svg        Check/Resources/skin2/check/test-2.png       82  73
  test-3.svg        Check/Resources/skin2/check/test-3.png       82  73
  test-4.svg        Check/Resources/skin2/check/test-4.png       82  73
  repair-1.svg      Check/Resources/skin2/check/repair-1.png     82  73
  repair-2.svg      Check/Resources/skin2/check/repair-2.png     82  73
  repair-3.svg      Check/Resources/skin2/check/repair-3.png     82  73
  repair-4.svg      Check/Resources/skin2/check/repair-4.png     82  73
  danger.svg        Check/Resources/skin2/check/danger.png       82  72
  waiting.svg       Check/Resources/skin2/check/waiting.png      16  16
  usual.svg         Check/Resources/skin2/check/usual.png        16  16
  unusual.svg       Check/Resources/skin2/check/unusual.png      16  16
  branch-open.svg   Check/Resources/skin2/check/branchOpen.png   10  10
  branch-close.svg  Check/Resources/skin2/check/branchClose.png  10  10
  test-1.svg        big/Resources/skin2/big/test-1.png          164 143
  test-2.svg        big/Resources/skin2/big/test-2.png          164 143
  test-3.svg        big/Resources/skin2/big/test-3.png          164 143
  test-4.svg        big/Resources/skin2/big/test-4.png          164 145
  repair-1.svg      big/Resources/skin2/big/repair-1.png        164 144
  repair-2.svg      big/Resources/skin2/big/repair-2.png        164 144
  repair-3.svg      big/Resources/skin2/big/repair-3.png        164 144
  repair-4.svg      big/Resources/skin2/big/repair-4.png        164 146
  danger.svg        big/Resources/skin2/big/testResult.png      164 143
)

# The pictures of the window parts: each drawn once as an SVG source and rendered to PNG at the
# size the layout needs. Columns: source, resource path (below ":/"), width, height.
# The large set under big/ is rendered at twice the size: on the screens that choose it the widgets
# scale the layout size (half the pixels) by two, so the pictures show pixel for pixel there.
set(VELMORA_UI_PICTURES
  ca-logo.svg          Velmora/Resources/skin2/CA-logo.png              28  28
  logo-long.svg        Velmora/Resources/skin2/logo-long.png           200  40
  tray.svg             Velmora/Resources/skin2/16-16.png                16  16
  min.svg              Velmora/Resources/skin2/min.png                  30  26
  min_hover.svg        Velmora/Resources/skin2/min_hover.png            30  26
  min_pressed.svg      Velmora/Resources/skin2/min_pressed.png          30  26
  close.svg            Velmora/Resources/skin2/close.png                30  26
  close_hover.svg      Velmora/Resources/skin2/close_hover.png          30  26
  close_pressed.svg    Velmora/Resources/skin2/close_pressed.png        30  26
  setting.svg          Velmora/Resources/skin2/setting.png              30  26
  setting_hover.svg    Velmora/Resources/skin2/setting_hover.png        30  26
  setting_pressed.svg  Velmora/Resources/skin2/setting_pressed.png      30  26
  bg.svg               Tab/Resources/skin2/bg.png                      850 600
  tab-test.svg         Tab/Resources/skin2/tab/test-normal.png          40  40
  tab-cer.svg          Tab/Resources/skin2/tab/cer-normal.png           40  40
  tab-news.svg         Tab/Resources/skin2/tab/news-normal.png          40  40
  tab-service.svg      Tab/Resources/skin2/tab/service-normal.png       40  40
  ca-logo.svg          big/Resources/skin2/big/ca_big.png               56  56
  logo-long.svg        big/Resources/skin2/big/long_big.png            400  80
  tab-test.svg         big/Resources/skin2/big/test-normal.png          80  80
  tab-cer.svg          big/Resources/skin2/big/cer-normal.png           80  80
  tab-news.svg         big/Resources/skin2/big/news-normal.png          80  80
  tab-service.svg      big/Resources/skin2/big/service-normal.png       80  80
  min.svg              big/Resources/skin2/big/min.png                  60  52
  min_hover.svg        big/Resources/skin2/big/min_hover.png            60  52
  min_pressed.svg      big/Resources/skin2/big/min_pressed.png          60  52
  close.svg            big/Resources/skin2/big/close.png                60  52
  close_hover.svg      big/Resources/skin2/big/close_hover.png          60  52
  close_pressed.svg    big/Resources/skin2/big/close_pressed.png        60  52
  setting.svg          big/Resources/skin2/big/setting.png              60  52
  setting_hover.svg    big/Resources/skin2/big/setting_hover.png        60  52
  setting_pressed.svg  big/Resources/skin2/big/setting_pressed.png      60  52
  cert-no-token.svg    Cert/Resources/skin2/cert/picture.png           300 200
  cert-no-token.svg    big/Resources/skin2/big/USB.png                 600 400
  cert-sign.svg        Cert/Resources/skin2/cert/sign.png               40  40
  cert-sign.svg        big/Resources/skin2/big/big_sign.png             80  80
  cert-enc.svg         Cert/Resources/skin2/cert/secret.png             40  40
  cert-enc.svg         big/Resources/skin2/big/big_enc.png              80  80
  packup.svg           Velmora/packup                                   16  10
  packup.svg           big/Resources/skin2/big/packup.png               32  20
  warning.svg          Check/Resources/skin2/check/warning.png          20  24
  warning.svg          big/Resources/skin2/big/warning.png              40  48
  page-setting.svg     Setting/Resources/skin2/setting/setting.png      24  24
  page-on-off.svg      Setting/Resources/skin2/setting/on-off.png       32  32
  page-start.svg       Setting/Resources/skin2/setting/start.png        32  32
  page-drive.svg       Setting/Resources/skin2/setting/drive.png        24  24
  page-about.svg       Setting/Resources/skin2/about.png                28  28
  msg-read.svg         Setting/Resources/skin2/msg_read_ico.png         16  16
  service-app-normal.svg    Service/Resources/skin2/service/app-normal.png    56  56
  service-app-checked.svg   Service/Resources/skin2/service/app-checked.png   56  56
  service-home-normal.svg   Service/Resources/skin2/service/home-normal.png   56  56
  service-home-checked.svg  Service/Resources/skin2/service/home-checked.png  56  56
  scroll-up.svg        images/a/1.png                                    8   9
  scroll-up-hover.svg  images/a/2.png                                    8   9
  scroll-down.svg      images/a/3.png                                    8   9
  scroll-down-hover.svg images/a/4.png                                   8   9
)

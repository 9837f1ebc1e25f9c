# README "Text beyond the one-byte code page": such characters are shown as themselves; a typed
# line holding one is refused; ⍎ of four-byte text keeps them in its strings.
CLEAR WS
      ⎕UCS 8364 1488 26085 128512
€א日😀
      X←⎕UCS 26085 26412
      ⍎'S←''',X,''''
      ⎕UCS S
26085 26412
      S←'日本'
CHARACTER NOT IN THE APL CODE PAGE: 日 U+65E5; line not run

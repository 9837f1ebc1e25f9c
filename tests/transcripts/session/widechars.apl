# Characters beyond the one-byte code page at the terminal: written as themselves (UTF-8), in
# simple and nested displays and folded lines; a typed line holding one is refused, while
# four-byte text run by ⍎ keeps them in its strings and comments (elsewhere DOMAIN ERROR).
CLEAR WS
      ⎕UCS 8364 1488 26085 128512
€א日😀
      2 3⍴'ab',⎕UCS 26085 26412 1488 8364
ab日
本א€
      X←⎕UCS 26085 26412
      X,'⍴⍳'
日本⍴⍳
      ⎕←X
日本
      (⎕UCS 26085 26412) 'ab'
 日本 ab 
      2 2⍴(⎕UCS 26085) 1 'x' (⎕UCS 8364 8364)
 日  1 
 x €€ 
      ⎕UCS ⎕UCS 128512
128512
      '日本'
CHARACTER NOT IN THE APL CODE PAGE: 日 U+65E5; line not run
      ⍎'S←''',X,''''
      ⎕UCS S
26085 26412
      ⍎'1+2 ⍝ ',X
3
      ⍎'Y←',X
DOMAIN ERROR
»      ⍎'Y←',X
»      ^
      ⎕PW←30
      40⍴X
日本日本日本日本日本日本日本日本日本日本日本日本日本日本日本
»      日本日本日本日本日本
      )OFF

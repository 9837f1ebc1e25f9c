# An empty array of one simple type beside a scalar or array of the other adds nothing: no DOMAIN ERROR.
CLEAR WS
      'a',⍳0
a
      ⍴'a',⍳0
1
      ⍴(⍳0),'a'
1
      ⍴1.5,''
1
      ⍴'a',(1 0⍴0)
1 1
      ⍴(0 2⍴0),[1]'ab'
1 2
      (0 2⍴0),'ab'
LENGTH ERROR
»      (0 2⍴0),'ab'
»      ^      ^
      ⍴'',⍳0
0
      )OFF

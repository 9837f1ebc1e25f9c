CLEAR WS
      ⍝ One-byte text searched through its code table agrees with element-by-element references.
      ⎕FX 'Z←A IOREF B' 'Z←(⍴B)⍴⎕IO++⌿∧⍀A∘.≠,B'
IOREF
      ⎕FX 'Z←P FINDREF T' 'Z←(⍴T)⍴((1,⍴P)⍴P)⍷(1,⍴T)⍴T'
FINDREF
      A←'abcda' '' 'abc' 'aab' 'abc' (⎕AV) (⎕AV) (,'x') 'hello world'
      B←'dxa' 'abc' '' 'bbbaa' 'c' (⌽⎕AV) (2 3⍴'ab',⎕AV[1 256]) 'xxxx' 'lo wo'
      (A⍳¨B)≡A IOREF¨B
1
      ⎕IO←0
      (A⍳¨B)≡A IOREF¨B
1
      ⎕IO←1
      'aba'⍳'aaaabbbcq'
1 1 1 1 2 2 2 4 4
      (⎕AV,⎕AV)⍳⎕AV[256 1]
256 1
      P←'aa' 'a' 'abc' 'lo' '' 'xyz' (⎕AV[1 2]) 'ab'
      T←'aaaa' 'banana' 'ab' 'hello world' 'abc' 'xy' (⎕AV[1 2 1 2 3]) (2 4⍴'abab')
      (P⍷¨T)≡P FINDREF¨T
1
      'aa'⍷'aaaa'
1 1 1 0
      'abc'⍷'xxabcabc'
0 0 1 0 0 1 0 0
      

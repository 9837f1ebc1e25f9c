# Comments end the last statement of a line, whatever their text holds.
CLEAR WS
      A←1 ⍝ c
      A
1
      ⍝ only
      2+3 ⋄ 4+5 ⍝ two ⋄ 6
5
9
        ⍝ lead blanks
      ⎕FX 'R←G X' 'R←X+1 ⍝ add' '⍝ nothing' 'R←R×2⍝x'
G
      G 3
8
      '⍝'⍝'
⍝
      1 2 3⍝
1 2 3
      ⎕FX 'R←H' 'R←0' 'L:R←R+1 ⍝ count' '→L×R<3 ⍝ ⋄ again'
H
      H
3

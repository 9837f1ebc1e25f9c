# Real +.× sums in more than double precision; inner products and decode over an empty inner axis
CLEAR WS
      1E17 1 ¯1E17+.×1 1 1
1
      A←2 3⍴⍳6
      B←3 9⍴⍳27
      A+.×B×0.5
39 42   45  48    51  54    57  60    63
84 91.5 99 106.5 114 121.5 129 136.5 144
      (A+.×B×0.5)≡(A+.×B)÷2
1
      C←3 17⍴⍳51
      (A+.×C×0.5)≡(A+.×C)÷2
1
      (⍳5)+.×0.5
7.5
      (2 2⍴1E308)+.×2 2⍴2
DOMAIN ERROR
»      (2 2⍴1E308)+.×2 2⍴2
»      ^          ^
      (2 0⍴1)+.×0 3⍴1.5
0 0 0
0 0 0
      (2 0⍴1)×.⌈0 3⍴1.5
1 1 1
1 1 1
      (2 0⍴0)⊥0 3⍴1
0 0 0
0 0 0
      ⍴(2 0⍴1),.,0 3⍴1
2 3
      )OFF

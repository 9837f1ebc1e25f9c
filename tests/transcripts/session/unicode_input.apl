# Input characters outside the code page: the usual Unicode spellings of code-page characters
# are taken as those characters; any other one refuses the whole line (nothing of it runs) with a
# message naming it, and the same input is asked for again (at ⍞ and ⎕ too). A comment runs
# nothing: there such a character is only the replacement.
CLEAR WS
      0∧1
0
      1∧1
1
      ∼1 0
0 1
      5−3
2
      −3
¯3
      2⋆3
8
      2∗3
8
      ∣¯3
3
      ι3
1 2 3
      ρι3
3
      2∈1 2 3
1
      2ε1 2 3
1
      ΔX←5
      ∆X
5
      1⩽2
1
      1⩾2
0
      1◊2
1
2
      1◇2
1
2
      ▯IO
1
      □IO
1
      ◯1
3.141592654
      ˜0
1
      1‐1
0
      'a∧b'
a^b
      ⍬
CHARACTER NOT IN THE APL CODE PAGE: ⍬ U+236C; line not run
      '中'
CHARACTER NOT IN THE APL CODE PAGE: 中 U+4E2D; line not run
      +⍨1
CHARACTER NOT IN THE APL CODE PAGE: ⍨ U+2368; line not run
      '😀'
CHARACTER NOT IN THE APL CODE PAGE: 😀 U+1F600; line not run
      ≢1 2
CHARACTER NOT IN THE APL CODE PAGE: ≢ U+2262; line not run
      1 2 ⍝ but ⍨ in a comment is only text
1 2
      '⍝' ⍝ '⍨'
⍝
      '⍝⍨'
CHARACTER NOT IN THE APL CODE PAGE: ⍨ U+2368; line not run
      X←⍞
«a⍬»
CHARACTER NOT IN THE APL CODE PAGE: ⍬ U+236C; line not run
«abc»
      X
abc
      ⍞←'Name: '⋄X←⍞
Name: «B≢»
CHARACTER NOT IN THE APL CODE PAGE: ≢ U+2262; line not run
Name: «Bob»
      X
»      Bob
      2+⎕
⎕:
      ⍬
CHARACTER NOT IN THE APL CODE PAGE: ⍬ U+236C; line not run
      3
5
      1+0+1
2

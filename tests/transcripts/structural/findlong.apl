CLEAR WS
      ⍝ Find of character patterns in long texts: every start, overlapping matches, matches at the ends, and patterns as long as the text or longer.
      ⎕FX 'Z←P REF T;I' 'Z←(⍴T)⍴1' 'I←0' 'L:Z←Z∧P[I+1]=I⌽T' 'I←I+1' '→(I<⍴P)/L' 'Z←Z∧(⍳⍴T)≤1+(⍴T)-⍴P'
REF
      ⎕FX 'Z←P CHK T' 'Z←(P⍷T)≡P REF T'
CHK
      ⎕FX 'Z←P AT T' 'Z←(P⍷T)/⍳⍴T'
AT
      PS←(,'a') 'ab' 'ba' 'aba' 'abba' 'aaaaa' 'abababababababab' 'abababababababababa'
      T←'ab'[?1000⍴2]
      PS CHK¨⊂T
1 1 1 1 1 1 1 1
      PS CHK¨⊂'b',T,'a'
1 1 1 1 1 1 1 1
      PS CHK¨⊂17↑T
1 1 1 1 1 1 1 1
      'aa' AT 40⍴'a'
1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29
»      30 31 32 33 34 35 36 37 38 39
      'xyz' AT 'xyz',(30⍴'-'),'xyz'
1 34
      'abc' AT 'ab',(⎕UCS 0),'abc'
4
      (+/T⍷T),(+/T⍷1↓T),T AT T,T
1 0 1 1001
      ⍝ Texts about one and two steps of the scan long.
      (PS CHK¨⊂32↑T),(PS CHK¨⊂33↑T),(PS CHK¨⊂63↑T),PS CHK¨⊂65↑T
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
      'ab' AT 'xy',(29⍴'-'),'ab',(30⍴'-'),'ab'
32 64
      'xyz' AT 1E6↑(999990⍴'-'),'xyzxyz'
999991 999994
      )OFF

CLEAR WS
      ⍝ Grade of long numeric vectors: stable in both directions over negatives, wide integers, reals, ties, Booleans and ¯0, and ⎕IO 0.
      ⎕FX 'Z←G UP X;S' 'S←X[G]' 'Z←(∧/2≤/S)∧∧/(2</G)∨2</S'
UP
      ⎕FX 'Z←G DOWN X;S' 'S←X[G]' 'Z←(∧/2≥/S)∧∧/(2</G)∨2>/S'
DOWN
      X←¯5000+?10000⍴10000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←?10000⍴2000000000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←¯2000000000+?10000⍴2000000000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←¯70+(?10000⍴1000)÷7
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←1E300×¯0.5+(?10000⍴1000000)÷1000000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←10000⍴5
      ((⍋X)≡⍳10000),(⍒X)≡⍳10000
1 1
      X←10000⍴1 0 0
      ((⍋X)≡((~X)/⍳10000),X/⍳10000),(⍒X)≡(X/⍳10000),(~X)/⍳10000
1 1
      X←(10000⍴¯1 1)×¯0.5+10000⍴0.5 0.5 1 1
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      6↑⍋X
3 7 11 15 19 23
      6↑⍒X
4 8 12 16 20 24
      X←(5000⍴7),5000⍴¯7
      (3↑⍋X),3↑⍒X
5001 5002 5003 1 2 3
      ⍝ Longer vectors of reals: spread, bunched in a few exponents, in a narrow range, with many ties, ¯0 among zeros, one value.
      X←¯1E6+0.001×?100000⍴2000000000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←(?100000⍴1000)×2*?100000⍴40
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←1+1E¯9×?100000⍴1000000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←0.5×?100000⍴50
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←(100000⍴0 ¯0 0.5 ¯0.5 0)×100000⍴1 1 1 1 1 1 2
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      (3↑⍋X),3↑⍒X
14 49 84 28 63 98
      X←100000⍴2.5
      ((⍋X)≡⍳100000),(⍒X)≡⍳100000
1 1
      X←(40000⍴0.25),(?60000⍴100)÷3
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      ⎕IO←0
      X←¯1E6+0.001×?100000⍴2000000000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      X←¯5000+?10000⍴10000
      ((⍋X) UP X),(⍒X) DOWN X
1 1
      (5↑⍋10000⍴3),5↑⍒10000⍴3
0 1 2 3 4 0 1 2 3 4
      )OFF

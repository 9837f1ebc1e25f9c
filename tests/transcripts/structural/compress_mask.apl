CLEAR WS
      ⍝ Compress by a Boolean mask agrees with replicate by counts of 2, taken every other item.
      ⎕FX 'Z←M REF X' 'Z←((2×M)/X)[2×⍳+/M]'
REF
      ⎕FX 'Z←M REF1 X' 'Z←((2×M)⌿X)[2×⍳+/M;]'
REF1
      ⎕FX 'Z←M REF2 X;R' 'R←(2×M)/[3]X' 'Z←R[;;2×⍳+/M]'
REF2
      ⎕FX 'Z←M ALL V;I' 'Z←⍳0' 'I←0' 'L:→(I=⍴V)/0' 'I←I+1' 'Z←Z,(M/⊃V[I])≡M REF⊃V[I]' '→L'
ALL
      V←(100⍴1 0 0 1)(⍳100)(100⍴¯3 5 2147483647)(0.5+⍳100)(0J1×⍳100)(100⍴'abcdefg')(⎕UCS 9000+⍳100)
      (100⍴1 0 1 1 0 0 0 1 1) ALL V
1 1 1 1 1 1 1
      (100⍴1) ALL V
1 1 1 1 1 1 1
      (100⍴0) ALL V
1 1 1 1 1 1 1
      (0=⍳100)/⍳100

      (1 0 1/'abc'),(1/5),(0/5)
ac 5
      M←100⍴1 0 1 1 0 0 0 1 1
      A←100 3⍴⍳300
      (M⌿A)≡M REF1 A
1
      (M/[1]A)≡M REF1 A
1
      B←2 3 100⍴⍳600
      (M/B)≡M REF2 B
1
      (M/[3]B)≡M REF2 B
1
      (1 0 1/[2]2 3 4⍴⍳24)≡(2 3 4⍴⍳24)[;1 3;]
1
      1 0 1/5
5 5
      1 0/1 2 3
LENGTH ERROR
»      1 0/1 2 3
»      ^
      (65⍴1)/⍳65
1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29
»      30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53
»      54 55 56 57 58 59 60 61 62 63 64 65
      ⍴(70⍴0)/70⍴0.5
0
      ⍝ Past one and several 64-item steps: whole steps kept, none kept, a step at the end cut short.
      W←(200⍴1 0 0 1)(⍳200)(200⍴¯3 5 2147483647)(0.5+⍳200)(0J1×⍳200)(200⍴'abcdefg')(⎕UCS 9000+⍳200)
      (200⍴1 0 1 1 0 0 0 1 1 1 0) ALL W
1 1 1 1 1 1 1
      (200⍴1) ALL W
1 1 1 1 1 1 1
      ((64⍴1),136⍴0) ALL W
1 1 1 1 1 1 1
      ((64⍴0),(64⍴1),72⍴0 1) ALL W
1 1 1 1 1 1 1
      (200↑1) ALL W
1 1 1 1 1 1 1
      (⌽200↑1) ALL W
1 1 1 1 1 1 1
      ⍝ Rows of a matrix each compressed by the same mask, cells of one, two and many items.
      M←131⍴1 1 0 1 0 0 1
      C←3 131⍴'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
      (M/C)≡(3,+/M)⍴M REF2 1 3 131⍴C
1
      (M⌿131 2⍴'ABCDEFGHIJK')≡M REF1 131 2⍴'ABCDEFGHIJK'
1
      (M⌿131 5⍴0.5+⍳9)≡M REF1 131 5⍴0.5+⍳9
1
      (M/4 131⍴⍳999)≡(4,+/M)⍴M REF2 1 4 131⍴⍳999
1
      ⍝ Booleans and progressions kept item by item: lengths about the 8- and 64-item steps, steps up and down, rows that start inside a byte.
      ⎕FX 'Z←KINDS N;M' 'M←N⍴1 1 0 1 0 0 1 1 1 0' 'Z←(M/N⍴1 0 1 1 0)≡M REF N⍴1 0 1 1 0' 'Z←Z,(M/⍳N)≡M REF ⍳N' 'Z←Z,(M/5-3×⍳N)≡M REF 5-3×⍳N' 'Z←Z,((~M)/N⍴1)≡(~M) REF N⍴1'
KINDS
      ⎕FX 'Z←EVERY L' 'Z←⍳0' 'N:→(0=⍴L)/0' 'Z←Z,∧/KINDS↑L' 'L←1↓L' '→N'
EVERY
      EVERY 1 7 8 9 63 64 65 127 128 129 200 1000
1 1 1 1 1 1 1 1 1 1 1 1
      M←131⍴1 1 0 1 0 0 1
      (M/3 131⍴1 0 1 1 0 0 0)≡(3,+/M)⍴M REF2 1 3 131⍴1 0 1 1 0 0 0
1
      (M/3 131⍴¯7+2×⍳393)≡(3,+/M)⍴M REF2 1 3 131⍴¯7+2×⍳393
1
      (M⌿131 1⍴0 1 1)≡M REF1 131 1⍴0 1 1
1
      (M⌿131 2⍴0 1 1)≡M REF1 131 2⍴0 1 1
1
      (0 1 1 0 1/¯2147483647+⍳5),(1 0 1/2147483647-⍳3)
¯2147483645 ¯2147483644 ¯2147483642 2147483646 2147483644
      (1 0 1 1/0 1 1 0),(0 0/0 1),(,1)/,0
0 1 0 0
      ⎕IO←0
      (1 0 1 1 0 1/⍳6),1 0 1/5-⍳3
0 2 3 5 5 3
      ⎕IO←1

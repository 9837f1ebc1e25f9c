# Label values and saved names across calls: a label read into a name that outlives the call,
# labels at every level of a recursion and in an operator, system variables and locals shadowed
# in a recursion, cut back by )RESET and by →; the heap is checked after each.
CLEAR WS
      ⎕FX 'Z←LAB N' 'G←A' 'H←A B' 'A:Z←N×B' 'B:⍝ end'
LAB
      LAB 5
20
      G ⋄ H ⋄ ⎕NC 2 1⍴'AB'
3
3 4
0 0
      G←0 ⋄ R←LAB¨⍳3 ⋄ R ⋄ G H
4 8 12
 3  3 4 
      )CHECK WS
      ⎕FX 'Z←REC N' 'Z←L' '→(N=0)/0' 'Z←Z,(REC N-1),L' 'L:⍝ the label every level reads'
REC
      REC 3
4 4 4 4 4 4 4
      L←'global L' ⋄ REC 1 ⋄ L
4 4 4
global L
      ⎕FX 'Z←L (F EACHL) R;I' 'I←0 ⋄ Z←⍳0' 'TOP:→(I≥⍴R)/0' 'I←I+1' 'Z←Z,(L F R[I]),TOP' '→TOP'
EACHL
      10 +EACHL 1 2 3
11 2 12 2 13 2
      I←'gi' ⋄ TOP←'gt' ⋄ 2 ×EACHL 4 5 ⋄ I TOP
8 2 10 2
 gi gt 
      )CHECK WS
      ⎕FX 'Z←MIX N;X;⎕IO;Y;⎕PW' 'X←N ⋄ Y←N×10 ⋄ ⎕IO←0 ⋄ ⎕PW←40' '→(N=0)/E' 'Z←(⍳2),⎕PW,X,Y,MIX N-1' '→0' 'E:Z←⍳0'
MIX
      IO←⎕IO ⋄ PW←⎕PW ⋄ X←'gx' ⋄ Y←'gy'
      MIX 2
0 1 40 2 20 0 1 40 1 10
      (IO PW≡⎕IO ⎕PW),X Y
 1 gx gy 
      ⎕FX 'Z←MIXE N;X;⎕IO' '⎕IO←0 ⋄ X←N' '→(N=0)/E' 'Z←X,MIXE N-1' '→0' 'E:Z←1÷0'
MIXE
      MIXE 2
DOMAIN ERROR
MIXE[5] E:Z←1÷0
»           ^ ^
      ⎕IO X ⎕LC
 0 0  5 3 3 
      )RESET
      (IO≡⎕IO),X
1 gx
      MIXE 1
DOMAIN ERROR
MIXE[5] E:Z←1÷0
»           ^ ^
      →
      (IO≡⎕IO),X
1 gx
      )SI
      )CHECK WS
      )OFF

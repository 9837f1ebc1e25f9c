# Calls and returns of defined functions and operators: what a frame saves, binds and gives back
# (locals, shadowed system variables, labels, arguments, operands, results) across ⎕EA, ⎕EC, ⍎,
# parentheses and recursion, a suspension and its clearing, with the heap checked after each.
CLEAR WS
      ⎕FX 'Z←L DYA R;A;⎕IO' 'A←L' '⎕IO←0' 'Z←A+R+⍳2'
DYA
      ⎕FX 'Z←MON R;X' 'X←R' '→(X>3)/BIG' 'Z←''small''' '→0' 'BIG:Z←''big'''
MON
      ⎕FX 'Z←NIL' 'Z←''nil'''
NIL
      ⎕FX 'Z←(F OP) R' 'Z←F R'
OP
      ⎕FX 'Z←L (F DOP G) R' 'Z←(L F R) G R'
DOP
      ⎕FX 'Z←FAIL R' 'Z←R+''x'''
FAIL
      ⎕FX 'Z←SAFE R' 'Z←''¯1'' ⎕EA ''FAIL R'''
SAFE
      ⎕FX 'Z←CATCH R' 'Z←⎕EC ''FAIL R'''
CATCH
      ⎕FX 'Z←PAREN R' 'Z←(MON R),(MON R+5)'
PAREN
      ⎕FX 'Z←EXE R' 'Z←⍎''MON R'''
EXE
      ⎕FX 'Z←PW R;⎕PW' '⎕PW←30' 'Z←⎕PW,R'
PW
      ⎕FX 'Z←DEEP N' '→(N=0)/END' 'Z←N+DEEP N-1' '→0' 'END:Z←⎕LC'
DEEP
      ⎕FX 'Z←RUN' 'Z←(2 DYA 3)(MON 1)(MON 9)NIL(+/OP 1 2 3)(2 +DOP× 3)(SAFE 1)(CATCH 1)(PAREN 2)(EXE 4)(PW 1)(DEEP 3)'
RUN
      RUN
 5 6  small big nil 6 15 ¯1   0  5 4  DOMAIN ERROR      smallbig big  30 1  10 
»      8 8 8 7 
»                                      FAIL[1] Z←R+'x'                          
»              
»                                               ^ ^                             
»              
      R←RUN ⋄ R←RUN ⋄ R≡RUN
1
      )CHECK WS
      ⎕PW ⋄ ⎕IO ⋄ A←'outer' ⋄ X←'x' ⋄ MON 2 ⋄ A ⋄ X
79
1
small
outer
x
      FAIL 1
DOMAIN ERROR
FAIL[1] Z←R+'x'
»         ^ ^
      )SI
FAIL[1]
*
      ⎕LC
1
      →
      )SI
      ⎕FX 'Z←DEEPF N;T' 'T←N×10' '→(N=0)/L' 'Z←N+DEEPF N-1' '→0' 'L:Z←G+T'
DEEPF
      DEEPF 3
VALUE ERROR
DEEPF[5] L:Z←G+T
»             ^^
      )SI
DEEPF[5]
DEEPF[3]
DEEPF[3]
DEEPF[3]
*
      ⎕LC
5 3 3 3
      N ⋄ T ⋄ L
0
0
5
      )CHECK WS
      )RESET
      )CHECK WS
      )SI
      ⎕NC 3 1⍴'NTL'
0 0 0
      A1←'g1' ⋄ A20←'g20'
      ⎕FX 'Z←L MANY R;A1;A2;A3;A4;A5;A6;A7;A8;A9;A10;A11;A12;A13;A14;A15;A16;A17;A18;A19;A20' 'A1←L ⋄ A20←R' '→(R=0)/E' 'Z←A1,A20,L MANY R-1' '→0' 'E:Z←0⍴0'
MANY
      2 MANY 3
2 3 2 2 2 1
      A1 A20
 g1 g20 
      )CHECK WS
      )OFF

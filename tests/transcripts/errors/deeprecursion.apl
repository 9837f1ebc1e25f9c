# Recursion that runs out of room at many levels of a filled workspace: always WS FULL (caught by ⎕EA with
# ⎕ET 1 3 in each of the 26 probes, or shown with the failing line), never SYSTEM ERROR; the variables stay.
# args: -ws 256k
CLEAR WS
      ⎕FX 'Z←INF N' 'Z←INF N+1'
INF
      ⎕FX 'Z←REC N;A' 'A←⍕N' 'Z←1+REC N+1'
REC
      ⎕FX 'Z←EXE N' 'Z←⍎''EXE N+1'''
EXE
      ⎕FX 'Z←EACH N' 'Z←EACH¨N+1'
EACH
      ⎕FX 'Z←PROBE F;N;FILL;R' 'Z←0⍴0' 'N←0' 'L:FILL←0' 'FILL←N⍴''a''' 'R←''⎕ET'' ⎕EA F' 'Z←Z,R≡1 3' '→(200000>N←N+7919)/L'
PROBE
      KEEP←⍳10
      +/PROBE 'INF 1'
26
      +/PROBE 'REC 1'
26
      +/PROBE 'EXE 1'
26
      +/PROBE 'EACH 1'
26
      FILL←100000⍴'a'
      INF 1
WS FULL
INF[1] Z←INF N+1
»        ^^
      →
WS FULL
SI WARNING
      REC 1
WS FULL
REC[2] Z←1+REC N+1
»          ^^
      →
WS FULL
SI WARNING
      FILL←0
      FILL←150000⍴'a'
      EXE 1
WS FULL
EXE[1] Z←⍎'EXE N+1'
»        ^^
      →
      EACH 1
WS FULL
EACH[1] Z←EACH¨N+1
»         ^^
      →
      ⍴FILL
150000
      KEEP
1 2 3 4 5 6 7 8 9 10
      )OFF
